/*
 * Drives a plug-in through scripted entries on a simulated clock and compares each operation with
 * the model's prediction. Where the process can be observed, judgeTime opens one observation for
 * all rows and starts the clock; Judge::row then loads the library afresh and takes the row's
 * steps from stepsOf. Judge::run turns a step into an action for the model and a script for the
 * port, and compares port calls, result and buffer. The expected read time-out is carried from
 * step to step, so the order of a row's steps matters, and a row ends at its first difference.
 */
#include "conformance/observers/moving_clock.h"

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/model/operations.h"
#include "conformance/model/session.h"
#include "conformance/observers/observation.h"
#include "conformance/observers/observed_session.h"
#include "conformance/plugin/plugin.h"
#include "conformance/port/port_clock.h"
#include "conformance/port/scripted_port.h"

namespace dorvelnix::observers {
namespace {

using conformance::Plugin;
using conformance::PortCall;
using conformance::PortScript;
using conformance::Result;
using conformance::ScriptedPort;
using model::ActionKind;
namespace port_clock = conformance::port_clock;

using Progress = std::function<void(const std::string &)>;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;
// Just within a read's time-out of 60 or 999 units.
constexpr std::int64_t kWithinShort = 59 * port_clock::kTimeoutUnit;
// Fits only a read that waits 999: against a time-out of 60 the key would come 930 units too late.
constexpr std::int64_t kWithinLong = 990 * port_clock::kTimeoutUnit;

// One thing the host does, on a port of its own.
struct Step {
    ActionKind kind;
    std::int16_t mode = 0;        // readPin's
    std::string keys;             // the port's keys; every read after them times out
    // Known to the port but not to the model, since actionOf leaves it out. It must stay within
    // the time-out of the read it falls in, as the model predicts a key there in any case.
    std::int64_t keyDelay = 0;    // how late each key comes
    std::int64_t idleBefore = 0;  // how long the host leaves the library alone first
};

Step readPin(std::int16_t mode, std::string keys, std::int64_t keyDelay, std::int64_t idleBefore = 0) {
    return {ActionKind::ReadPin, mode, std::move(keys), keyDelay, idleBefore};
}
Step begin(ActionKind kind, std::int64_t idleBefore = 0) { return {kind, 0, {}, 0, idleBefore}; }
Step readKey(std::string key, std::int64_t keyDelay = 0) {
    return {ActionKind::ReadKey, 0, std::move(key), keyDelay, 0};
}
Step endEntry() { return {ActionKind::EndEntry, 0, {}, 0, 0}; }

// A stepwise entry whose reads time out `timeouts` times before each of
// `keys`, each key `keyDelay` late.
std::vector<Step> stepwise(ActionKind kind, const std::string &keys, int timeouts, std::int64_t keyDelay,
                           std::int64_t idleBefore = 0) {
    // Two keys with 12 time-outs before each make 1 + 2 * (12 + 1) + 1 = 28 steps.
    std::vector<Step> steps = {begin(kind, idleBefore)};
    for (const char key : keys) {
        for (int i = 0; i < timeouts; ++i) {
            steps.push_back(readKey(""));
        }
        steps.push_back(readKey(std::string(1, key), keyDelay));
    }
    steps.push_back(endEntry());
    return steps;
}

std::vector<Step> joined(std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (std::vector<Step> &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// With its '\r' that is 21 keys: at 59 units each the entry lasts 1239 units, far beyond 60,
// though no single read waits that long.
const std::string kLongEntry = "31415926535897932384";  // twenty characters

// Each row's steps, on a fresh load.
std::vector<Step> stepsOf(TimeRow row) {
    switch (row) {
        case TimeRow::SlowKeys:
            // The order counts: the last readPin has keys 990 units late in mode 1, which needs
            // the time-out already raised to 999 by an earlier step.
            return joined({
                {readPin(1, "4711\r", kWithinShort), readPin(2, kLongEntry + "\r", kWithinShort),
                 readPin(11, "0815\r", kWithinLong), readPin(1, kLongEntry + "\r", kWithinLong)},
                stepwise(ActionKind::BeginEntryMode1, "2718\r", 0, kWithinLong),
                stepwise(ActionKind::BeginEntryMode2, "1414", 0, kWithinShort),
            });
        case TimeRow::TimedOutReads:
            return joined({
                {readPin(1, "12", kWithinShort), readPin(2, "", 0)},
                stepwise(ActionKind::BeginEntryMode2, "16180", 3, kWithinLong),
                {readPin(22, "3", kWithinLong), readPin(1, "", 0)},
                stepwise(ActionKind::BeginEntryMode1, "42", 12, 0),
            });
        case TimeRow::Idle:
            // Two reads come before mode 11, so a time-out of 60 is tried across an idle hour
            // first; the steps after it try the raised one, across up to 24 hours.
            return joined({
                {readPin(1, "1\r", 0), readPin(2, "2\r", 0, kHour), readPin(11, "3\r", 0, 2 * kSecond),
                 readPin(1, "4\r", 0, 5 * kSecond), readPin(2, "5\r", 0, kHour),
                 readPin(1, "6\r", 0, 30 * kSecond)},
                stepwise(ActionKind::BeginEntryMode1, "7\r", 0, 0, 24 * kHour),
                {readPin(22, "8\r", 0, 10 * kSecond)},
            });
    }
    // The switch has no default, so a compiler can warn of a TimeRow without a case. Such a row
    // would get no steps and so no finding from them.
    return {};
}

std::string nameOf(const Step &step) { return model::operationCalled(step.kind, step.mode); }

// "readPin(mode 1) after 1.0 h idle, 5 keys each 5.9 s late": the keys
// themselves are the row's business, not the report's.
std::string described(const Step &step) {
    std::string text = nameOf(step);
    if (step.idleBefore > 0) {
        text += " after " + port_clock::secondsText(step.idleBefore) + " idle";
    }
    if (step.kind == ActionKind::ReadPin || step.kind == ActionKind::ReadKey) {
        if (step.keys.empty()) {
            text += ", its read timing out";
        } else {
            text += ", " + std::to_string(step.keys.size()) + " key(s)";
            if (step.keyDelay > 0) {
                text += " each " + port_clock::secondsText(step.keyDelay) + " late";
            }
            // Without a '\r' the entry is not finished by its keys, so readPin goes on to a read
            // that finds none: "12" is told as 2 key(s) and then a time-out.
            if (step.kind == ActionKind::ReadPin && step.keys.find('\r') == std::string::npos) {
                text += ", then the read times out";
            }
        }
    }
    return text;
}

model::Action actionOf(const Step &step, std::uint32_t fill) {
    model::Action action;
    action.kind = step.kind;
    action.mode = step.mode;
    action.fill = fill;
    for (const char key : step.keys) {
        action.port.reads.push_back({1, static_cast<std::uint8_t>(key), false});
    }
    return action;
}

// Brings the model's events into the port's own type, so that one renderer serves both sides. The
// cast needs the model's call kinds and PortCallKind to keep the same numeric values. No time is
// filled in, as the model has none.
std::vector<PortCall> wantedCalls(const model::OperationTrace &trace) {
    std::vector<PortCall> calls;
    for (const model::Event &event : trace.calls) {
        calls.push_back(
            {static_cast<conformance::PortCallKind>(event.call), event.argument, event.timeout, event.bytes});
    }
    return calls;
}

std::string traceText(const std::vector<PortCall> &calls) {
    const std::string trace = conformance::renderTrace(calls);
    return trace.empty() ? "no port call" : trace;
}

class Judge {
public:
    Judge(Observation &observation, const Progress &progress)
        : observation_(observation), progress_(progress) {}

    // The row's steps on a fresh load; its findings, empty when none.
    std::string row(const std::string &path, TimeRow row, const char *id) {
        Plugin plugin;
        observation_.load([&] { plugin = Plugin(path); });
        const DorvelnixAddDevice addDevice = plugin.addDevice();
        if (addDevice == nullptr) {
            // Put together before unloading, while the plug-in still has its error to tell. The
            // unload is needed here as well, so that the observation closes this load before the
            // next row begins another.
            const std::string unusable = "cannot use " + path + ": " + plugin.error();
            observation_.unload([&] { plugin.unload(); });
            return unusable;
        }
        DeviceRecord *record = observation_.addDevice(addDevice);
        std::string finding;
        if (record == nullptr) {
            finding = "addDevice returned a null pointer";
        }
        // One Judge serves all rows, so a 999 left by the row before must not reach the model's
        // predictions for a fresh load.
        timeout_ = 60;
        // The clock runs on from row to row; times in a finding count from here.
        rowStart_ = port_clock::now();
        const std::vector<Step> steps = stepsOf(row);
        // Stops at the first finding, since after it the plug-in's state may no longer match the
        // model's and later differences would only follow from that one. A null record skips the
        // loop in the same way, and the unload below still runs.
        for (std::size_t i = 0; i < steps.size() && finding.empty(); ++i) {
            tell(std::string(id) + ": step " + std::to_string(i + 1) + " of " + std::to_string(steps.size()) +
                 ", " + described(steps[i]));
            finding = run(record, steps[i], static_cast<std::uint32_t>(i));
        }
        observation_.unload([&] { plugin.unload(); });
        return finding;
    }

private:
    void tell(const std::string &step) const {
        // The default argument of judgeTime is an empty function, and calling one throws.
        if (progress_) {
            progress_(step);
        }
    }

    std::string at(std::int64_t time) const { return port_clock::secondsText(time - rowStart_); }

    // Runs one step and compares it with the model: what differs, or
    // nothing.
    std::string run(DeviceRecord *record, const Step &step, std::uint32_t index) {
        // The idle time passes before `started` is read, so a report's "the call began at" comes
        // after it.
        port_clock::advance(step.idleBefore);
        const model::Action action = actionOf(step, 0x5a000000u + index);
        // Predicted with the time-out as it stood before this step; a raise takes effect below,
        // for the steps that follow.
        const model::OperationTrace wanted = model::predictOperation(action, timeout_);

        PortScript script{0, 0, step.keys, 0};
        script.keyDelay = step.keyDelay;
        ScriptedPort port(script);
        port.attachTo(*record);
        // Set after attachTo, so that these operations are the ones in force. They forward to the
        // scripted port inside a HostCall, which keeps the port's own work from counting as the
        // library's.
        record->portOps = &observedHostPort();
        // The model predicts from the same fill, so bytes the plug-in leaves alone compare equal.
        // The plug-in gets a pointer kGuardBytes into it, and a write just before that pointer
        // shows up as a difference too.
        std::string buffer = model::filled(action.fill, model::kGuardedBufferSize);
        const std::int64_t started = port_clock::now();
        const std::int32_t result = observation_.call("an operation", [&]() -> std::int32_t {
            switch (step.kind) {
                case ActionKind::ReadPin:
                    return record->readPin(record, &buffer[model::kGuardBytes], step.mode);
                case ActionKind::BeginEntryMode1:
                    return record->beginEntryMode1(record);
                case ActionKind::BeginEntryMode2:
                    return record->beginEntryMode2(record);
                case ActionKind::ReadKey:
                    // Where char is signed, a byte above 127 would otherwise turn negative: 0x80
                    // has to be 128, not -128.
                    return static_cast<std::uint8_t>(record->readKey(record));
                case ActionKind::EndEntry:
                    return record->endEntry(record);
                default:
                    return 0;
            }
        });
        const std::int64_t ended = port_clock::now();
        // Taken from the model, not from the plug-in, so a plug-in that fails to raise its
        // time-out differs at a later read.
        if (wanted.raises) {
            timeout_ = 999;
        }

        const std::vector<PortCall> &got = port.calls();
        const std::vector<PortCall> calls = wantedCalls(wanted);
        std::string difference;
        // Goes to the end of the longer list, so a missing or an extra call counts. If the plug-in
        // made 4 calls and the model makes 5, i = 4 reports that it "returned" where the model
        // makes the fifth, at the time the call ended.
        for (std::size_t i = 0; i < got.size() || i < calls.size(); ++i) {
            if (i < got.size() && i < calls.size() && renderCall(got[i]) == renderCall(calls[i])) {
                continue;
            }
            const std::int64_t when = i < got.size() ? got[i].at : ended;
            difference = "at " + at(when) + " on the port's clock (the call began at " + at(started) +
                         ") the plug-in " +
                         (i < got.size() ? "made " + renderCall(got[i]) : std::string("returned")) +
                         " where the model " +
                         (i < calls.size() ? "makes " + renderCall(calls[i]) : std::string("returns"));
            break;
        }
        // Result and buffer are looked at only when the calls agree, so the report names the
        // earliest cause.
        if (difference.empty() && result != wanted.result) {
            difference = "at " + at(ended) + " on the port's clock it returned " + std::to_string(result) +
                         " where the model returns " + std::to_string(wanted.result);
        }
        if (difference.empty() && step.kind == ActionKind::ReadPin && buffer != wanted.buffer) {
            difference = "at " + at(ended) +
                         " on the port's clock it left the caller's buffer otherwise than the model";
        }
        if (difference.empty()) {
            return {};
        }
        return described(step) + ": " + difference + "\n  plug-in: " + traceText(got) + ", returned " +
               std::to_string(result) + "\n  model:   " + traceText(calls) + ", returns " +
               std::to_string(wanted.result);
    }

    Observation &observation_;
    const Progress &progress_;
    // Set to 60 at the start of a row, to 999 once the model raises it, and not lowered within the
    // row.
    std::int32_t timeout_ = 60;  // the module's read time-out, as the model has it
    std::int64_t rowStart_ = 0;
};

}  // namespace

std::vector<TimeVerdict> judgeTime(const std::string &path, const Progress &progress) {
    std::vector<TimeVerdict> verdicts;
    std::string why;
    // Asked before an Observation is constructed; when it cannot watch, each row still gets its
    // verdict, with the reason.
    if (!Observation::available(&why)) {
        for (const TimeRowInfo &info : kTimeRows) {
            verdicts.push_back({info.id, Result::notObserved(why)});
        }
        return verdicts;
    }
    // Has to exist before the first load, and spans all rows; each row unloads the library again
    // before the next one loads it.
    Observation observation({path});
    Judge judge(observation, progress);
    port_clock::start();
    for (const TimeRowInfo &info : kTimeRows) {
        verdicts.push_back({info.id, Result::findingIf(judge.row(path, info.row, info.id))});
    }
    port_clock::stop();
    // Gives stdout and stderr back. The verdicts it returns are dropped, as this function reports
    // only on kTimeRows.
    observation.end();
    return verdicts;
}

}  // namespace dorvelnix::observers
