// The record addDevice handed out, judged against the memory it lies in:
// whether that memory holds all 18 slots, and whether the host's bytes and
// port slots still hold what the allocator gave.
#pragma once

#include <string>
#include <vector>

#include "conformance/observers/platform.h"
#include "dorvelnix.h"

namespace dorvelnix::observers::records {

// The library's own writable memory as it was before addDevice ran.
struct Snapshot {
    platform::Span span;
    std::string bytes;
};
std::vector<Snapshot> snapshot(const std::vector<platform::Span> &spans);

// Which record it was, for the failure texts: "record 2 of load 1".
struct Which {
    unsigned index;
    unsigned cycle;
};

// What was wrong with one record, said after its name: "starts 16 bytes
// before the end of ...".
struct Finding {
    Which which;
    std::string text;
};

struct Findings {
    std::vector<Finding> size;
    std::vector<Finding> hostBytes;
};

// "record 1 of load 1 starts ...; record 2 of load 3 (and 4 more records) ...":
// records with the same finding are named once.
std::string described(const std::vector<Finding> &findings);

// Judges `record`, counting it in the block that holds it.
void judge(const DeviceRecord *record, Which which, const std::vector<Snapshot> &before, Findings &findings);

}  // namespace dorvelnix::observers::records
