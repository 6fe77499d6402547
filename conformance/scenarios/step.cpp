#include "conformance/scenarios/step.h"

#include <utility>

#include "conformance/scenarios/guarded_buffer.h"

namespace dorvelnix::conformance::steps {
namespace {

// Every operation of a case runs on the one thread of the host's that runs
// the scenario, on one record.
constexpr char kWhere[] = "on record 1, from the host's thread";

const char *operationName(Operation operation) {
    switch (operation) {
        case Operation::ReadPin:
            return "readPin";
        case Operation::BeginEntryMode1:
            return "beginEntryMode1";
        case Operation::BeginEntryMode2:
            return "beginEntryMode2";
        case Operation::ReadKey:
            return "readKey";
        case Operation::EndEntry:
            return "endEntry";
    }
    // Reached only by a value outside the cases above; with no default label, compilers can still
    // warn when an enumerator is left out.
    return "?";
}

std::string reads(int count, std::int32_t timeout) {
    const std::string call = "read(1," + std::to_string(timeout) + ")";
    return count == 1 ? call : call + "x" + std::to_string(count);
}

std::string callCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " call" : " calls"); }

}  // namespace

// Equal strings return early; otherwise both traces are split into single calls, so that a folded
// run such as "read(1,50)x3" can be placed call by call. The index counts from zero and the
// message from one: if the first call agrees and the second does not, the loop stops at 1 and the
// text says "port call 2".
std::string traceDifference(const std::string &got, const std::string &wanted) {
    if (got == wanted) {
        return {};
    }
    const std::vector<std::string> gotCalls = unfoldedTrace(got);
    const std::vector<std::string> wantedCalls = unfoldedTrace(wanted);
    std::size_t at = 0;
    while (at < gotCalls.size() && at < wantedCalls.size() && gotCalls[at] == wantedCalls[at]) {
        ++at;
    }
    std::string first;
    if (at < gotCalls.size() && at < wantedCalls.size()) {
        first = "port call " + std::to_string(at + 1) + " is " + gotCalls[at] + ", want " + wantedCalls[at];
    } else if (at < wantedCalls.size()) {
        first = "the port calls stop after " + callCount(at) + ", want " + wantedCalls[at] + " next";
    } else {
        first = "port call " + std::to_string(at + 1) + " is " + gotCalls[at] + ", want none after " +
                callCount(at);
    }
    return first + "\n  got  " + (got.empty() ? "(no call)" : got) + "\n  want " +
           (wanted.empty() ? "(no call)" : wanted);
}

std::string describeStep(const Step &step) {
    std::string call = operationName(step.operation);
    call += step.operation == Operation::ReadPin ? "(record, buffer, mode " + std::to_string(step.mode) + ")"
                                                 : std::string("(record)");
    return call + "; the port: " + describeScript(step.port);
}

std::int32_t callStep(DeviceRecord &record, const Step &step, char *buffer) {
    switch (step.operation) {
        case Operation::ReadPin:
            return record.readPin(&record, buffer, step.mode);
        case Operation::BeginEntryMode1:
            return record.beginEntryMode1(&record);
        case Operation::BeginEntryMode2:
            return record.beginEntryMode2(&record);
        case Operation::ReadKey:
            return static_cast<unsigned char>(record.readKey(&record));
        case Operation::EndEntry:
            return record.endEntry(&record);
    }
    return 0;
}

std::string judgeStep(const Step &step, std::int32_t result, const std::string &trace,
                      std::string bufferDifference) {
    std::vector<std::string> differences;
    if (result != step.result) {
        differences.push_back("result " + std::to_string(result) + ", want " + std::to_string(step.result));
    }
    if (std::string calls = traceDifference(trace, step.trace); !calls.empty()) {
        differences.push_back(std::move(calls));
    }
    if (!bufferDifference.empty()) {
        differences.push_back(std::move(bufferDifference));
    }
    std::string why;
    for (const std::string &difference : differences) {
        why += (why.empty() ? "" : "\n") + difference;
    }
    return why;
}

std::string runStep(DeviceRecord &record, const Step &step) {
    ScriptedPort port(step.port);
    port.attachTo(record);
    GuardedBuffer buffer;
    const std::int32_t result = callStep(record, step, buffer.entry());
    return judgeStep(step, result, port.trace(),
                     step.operation == Operation::ReadPin ? buffer.check(step.buffer) : std::string());
}

// On a null return, why holds the reason; otherwise it is left untouched.
DeviceRecord *newRecord(ScenarioContext &context, std::string &why) {
    const DorvelnixAddDevice addDevice = context.plugin.addDevice();
    if (addDevice == nullptr) {
        why = "no addDevice export";
        return nullptr;
    }
    DeviceRecord *record = addDevice();
    if (record == nullptr) {
        why = "addDevice returned a null pointer";
    }
    return record;
}

Result runCase(ScenarioContext &context, const ProtocolCase &protocolCase) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return Result::finding(why);
    }
    const std::size_t count = protocolCase.steps.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Step &step = protocolCase.steps[i];
        std::string done =
            count == 1 ? std::string(kWhere)
                       : "step " + std::to_string(i + 1) + " of " + std::to_string(count) + ", " + kWhere;
        done += ": " + describeStep(step);
        context.tell(done);
        why = runStep(*record, step);
        if (why.empty()) {
            continue;
        }
        // What went wrong first, so that a report's first line is the
        // verdict; then the step it went wrong in and those before it.
        for (std::size_t before = 0; before < i; ++before) {
            done += std::string(before == 0 ? "\nafter these steps, each as wanted:" : "") + "\n  " +
                    std::to_string(before + 1) + ". " + describeStep(protocolCase.steps[before]);
        }
        return Result::finding(why + "\n" + done);
    }
    return Result::passed();
}

// A whole entry whose port opens: start command, flush, reads, end, close.
std::string entry(const char *start, int readCount, std::int32_t timeout) {
    // With a null start the write is left out: three reads at timeout 50 give "open(0) flush
    // read(1,50)x3 write(83) close".
    std::string trace = "open(0)";
    if (start != nullptr) {
        trace += std::string(" write(") + start + ")";
    }
    return trace + " flush " + reads(readCount, timeout) + " write(83) close";
}

Step readPin(std::int16_t mode, PortScript port, std::int16_t result, std::string buffer, std::string trace) {
    // The parameters take buffer before trace, while Step holds trace first; both are strings, so
    // a swap here would still compile.
    return {Operation::ReadPin, mode, std::move(port), result, std::move(trace), std::move(buffer)};
}

Step stepwise(Operation operation, PortScript port, std::int32_t result, std::string trace) {
    // Mode is 0 and the buffer is left at its default, as runStep uses both for ReadPin only.
    return {operation, 0, std::move(port), result, std::move(trace)};
}

PortScript keys(std::string typed) { return {0, 0, std::move(typed), 0}; }

}  // namespace dorvelnix::conformance::steps
