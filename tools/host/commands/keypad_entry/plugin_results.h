// What the plug-in's operations return, as the host reads them: a whole
// entry's character count or a failure, the begin operations' start or
// failure, and the key byte that stands for a failed read; and the read
// time-outs it passes the host's port.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorvelnix::host {

// The caller's buffer of one whole entry: readPin stores at most this many.
constexpr std::size_t kEntryCapacity = 100;

// readPin and the begin operations: the port could not be opened.
constexpr std::int32_t kOpenFailed = -1;
// readPin: a read did not report exactly one byte.
constexpr std::int32_t kReadFailed = -2;
// beginEntryMode1 and beginEntryMode2: the entry started.
constexpr std::int32_t kEntryStarted = 0;
// readKey: the read did not report exactly one byte.
constexpr char kNoKey = 0;

// The read time-outs the plug-in passes, in the port's units: the short
// one until the library's first long-wait entry (modes 11 and 22), the long
// one from then on, and always for readKey.
constexpr std::int32_t kShortReadTimeout = 60;
constexpr std::int32_t kLongReadTimeout = 999;

}  // namespace dorvelnix::host
