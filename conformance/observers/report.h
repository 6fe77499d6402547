// The verdicts of an observation, from what the wrappers saw and what the
// record and memory checks found.
#pragma once

#include <string>
#include <vector>

#include "conformance/observers/observation.h"
#include "conformance/observers/platform.h"
#include "conformance/observers/record_check.h"

namespace dorvelnix::observers::report {

struct Evidence {
    std::string notWatching;  // non-empty: nothing was watched, and why
    std::vector<std::string> entries;
    bool revealEntry = false;
    platform::Captured captured;
    records::Findings records;
    unsigned recordsJudged = 0;
    std::vector<std::string> memoryAfterUnload;  // one line per unload that left memory held
    unsigned unloads = 0;
};

std::vector<Verdict> verdicts(const Evidence &evidence);

}  // namespace dorvelnix::observers::report
