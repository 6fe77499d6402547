#include "layer/findings.h"

#include "layer/platform.h"

namespace dorvelnix::layer {
namespace {

constexpr RuleInfo kRules[kRuleCount] = {
    {"record/incomplete", Severity::Error},       {"record/unknown", Severity::Error},
    {"port/read-result", Severity::Error},        {"port/read-overrun", Severity::Error},
    {"port/write-result", Severity::Error},       {"port/read-late", Severity::Warning},
    {"port/read-early", Severity::Warning},       {"concurrency/record", Severity::Error},
    {"concurrency/port-handle", Severity::Error}, {"unload/operation-running", Severity::Error},
    {"convention/port-call", Severity::Error},    {"convention/stack-alignment", Severity::Error},
};
static_assert(kRules[kRuleCount - 1].id != nullptr, "every rule has its id");

const char *severityName(Severity severity) { return severity == Severity::Error ? "error" : "warning"; }

}  // namespace

const RuleInfo &ruleInfo(Rule rule) { return kRules[static_cast<std::size_t>(rule)]; }

void Findings::report(Rule rule, const std::string &what, const JsonLine &call, std::uint64_t line) {
    const RuleInfo &info = ruleInfo(rule);
    JsonLine finding;
    finding.text("finding", info.id).text("severity", severityName(info.severity)).text("what", what);
    if (line != 0) {
        finding.number("line", static_cast<std::int64_t>(line));
    }
    finding.raw("call", call.object());
    bool ends = false;
    {
        Held held(lock_);
        Tally &tally = tallies_[static_cast<std::size_t>(rule)];
        if (tally.count++ == 0) {
            tally.first = finding.object();
        }
        ends = abort_ && info.severity == Severity::Error;
    }
    trace_.writeFinding(finding);
    if (ends) {
        writeVerdict();
        trace_.close();
        endProcess(kAbortStatus);
    }
}

void Findings::writeVerdict() {
    std::string list;
    {
        Held held(lock_);
        if (verdictWritten_) {
            return;
        }
        verdictWritten_ = true;
        for (std::size_t i = 0; i < kRuleCount; ++i) {
            const Tally &tally = tallies_[i];
            if (tally.count == 0) {
                continue;
            }
            JsonLine entry;
            entry.text("id", kRules[i].id)
                .text("severity", severityName(kRules[i].severity))
                .number("count", static_cast<std::int64_t>(tally.count))
                .raw("first", tally.first);
            list += (list.empty() ? "" : ", ") + entry.object();
        }
    }
    JsonLine verdict;
    verdict.raw("findings", "[" + list + "]");
    if (trace_.open()) {
        trace_.write(verdict);
    } else if (!list.empty()) {
        trace_.writeFinding(verdict);
    }
}

}  // namespace dorvelnix::layer
