// The host's side of the contract, judged as it runs: each broken rule is
// a finding, written to the trace as it happens with the call that broke
// it and the number of that call's line:
//   {"t": 0.25, "finding": "port/read-result", "severity": "error", "what": "...", "line": 12, "call": {...}}
// and counted for the verdict, the trace's last line at unload:
//   {"t": 9.5, "findings": [{"id": "port/read-result", "severity": "error", "count": 3, "first": {...}}]}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "layer/json_line.h"
#include "layer/spin_lock.h"
#include "layer/trace.h"

namespace dorvelnix::layer {

enum class Rule : std::size_t {
    RecordIncomplete,
    RecordUnknown,
    ReadResult,
    ReadOverrun,
    WriteResult,
    ReadLate,
    ReadEarly,
    RecordConcurrent,
    HandleConcurrent,
    UnloadRunning,
    PortConvention,
    CallAlignment,
};
constexpr std::size_t kRuleCount = static_cast<std::size_t>(Rule::CallAlignment) + 1;

enum class Severity { Error, Warning };

struct RuleInfo {
    const char *id;
    Severity severity;
};

const RuleInfo &ruleInfo(Rule rule);

// With DORVELNIX_LAYER_ABORT=1 the first finding that is an error ends the
// process with this status, once the finding and the verdict are written.
constexpr int kAbortStatus = 86;

class Findings {
public:
    Findings(Trace &trace, bool abortOnFinding) : trace_(trace), abort_(abortOnFinding) {}

    // `call` holds the fields of the call's line, `line` its number.
    void report(Rule rule, const std::string &what, const JsonLine &call, std::uint64_t line);

    // The verdict line, written once.
    void writeVerdict();

private:
    struct Tally {
        std::uint64_t count = 0;
        std::string first;
    };
    Trace &trace_;
    bool abort_;
    SpinLock lock_;
    Tally tallies_[kRuleCount];
    bool verdictWritten_ = false;
};

}  // namespace dorvelnix::layer
