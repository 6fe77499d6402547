// A long life on one load: the plug-in is loaded once and lives through tens
// of thousands of records, a hundred thousand device operations among which
// hundreds of long-wait entries, and thousands of getDeviceType calls, every
// one compared with the model (conformance/model) as it returns. After a
// warm-up the memory in use, the handles open and the threads must stay
// flat however many more operations run; at the end every record, the first
// one too, must still hold what the host and addDevice put in it and still
// work. Faults that wait for a counter to wrap or a store to fill show here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "conformance/result/result.h"

namespace dorvelnix::long_life {

struct Counts {
    std::uint32_t records = 0;      // addDevice calls, all before the operations
    std::uint32_t operations = 0;   // device operations on records drawn at random
    std::uint32_t longWaits = 0;    // of them, readPin in mode 11 or 22 whose port opens
    std::uint32_t deviceTypes = 0;  // getDeviceType calls among the operations
};

// The default: past every wrap of an 8- or 16-bit counter of records,
// entries, long-wait entries and getDeviceType calls, in well under a second.
inline constexpr Counts kDefaultCounts{70'000, 100'000, 600, 5'000};
// --long: the same, many times over.
inline constexpr Counts kLongCounts{200'000, 2'000'000, 20'000, 100'000};

// The row's id and what a sound plug-in does.
constexpr char kRow[] = "library/long-life";
std::string rowDescription(const Counts &counts);

// Growth allowed after the warm-up, in all: far less than the smallest
// block kept per operation would add up to over the run.
constexpr std::uint64_t kMemorySlackBytes = 64 * 1024;
constexpr std::uint64_t kHandleSlack = 4;
constexpr std::uint64_t kThreadSlack = 2;

// Judges the plug-in at `path` over one load; the operations come from
// `seed`. `progress` is told where the run is now and then, so that a crash
// or a hang can be placed and a parent sees it move.
conformance::Result judgeLongLife(const std::string &path, const Counts &counts, std::uint64_t seed,
                                  const std::function<void(const std::string &)> &progress = {});

}  // namespace dorvelnix::long_life
