#include "conformance/observers/allocation_failures.h"

#include <cstdint>
#include <exception>
#include <new>
#include <set>
#include <vector>

#include "conformance/observers/ledger.h"
#include "conformance/observers/observation.h"
#include "conformance/observers/observed_session.h"
#include "conformance/observers/platform.h"
#include "conformance/observers/refusal.h"
#include "conformance/plugin/plugin.h"
#include "conformance/port/scripted_port.h"
#include "conformance/text/escape.h"

namespace dorvelnix::observers {
namespace {

using conformance::Plugin;
using conformance::PortScript;
using conformance::Result;
using conformance::ScriptedPort;

// Records taken with each allocation of their addDevice refused in turn:
// enough for a plug-in that takes its records in blocks to take several.
constexpr int kRecords = 40;
// Allocations refused in turn within one call, at most.
constexpr std::uint32_t kMostPerCall = 64;

using Progress = std::function<void(const std::string &)>;

std::string ordinal(std::uint32_t n) { return "allocation " + std::to_string(n); }

// What came out of `call` as an exception, in words; empty when none did.
template <typename Call>
std::string exceptionOut(Call &&call) {
    try {
        call();
    } catch (const std::bad_alloc &) {
        return "std::bad_alloc";
    } catch (const std::exception &thrown) {
        return "\"" + conformance::escaped(thrown.what()) + "\"";
    } catch (...) {
        return "an exception";
    }
    return {};
}

// A device operation as the host calls it, on a fresh scripted port.
struct Operation {
    const char *name;
    PortScript script;
    std::int32_t (*call)(DeviceRecord *record);
};

const Operation kOperations[] = {
    {"readPin(mode 1)",
     {0, 0, "4711\r", 0},
     [](DeviceRecord *record) -> std::int32_t {
         char buffer[100];
         return record->readPin(record, buffer, 1);
     }},
    {"readPin(mode 22)",
     {0, 0, "12\r", 0},
     [](DeviceRecord *record) -> std::int32_t {
         char buffer[100];
         return record->readPin(record, buffer, 22);
     }},
    {"beginEntryMode1", {0, 0, "", 0}, [](DeviceRecord *record) { return record->beginEntryMode1(record); }},
    {"beginEntryMode2", {0, 0, "", 0}, [](DeviceRecord *record) { return record->beginEntryMode2(record); }},
    {"readKey", {0, 0, "5", 0}, [](DeviceRecord *record) -> std::int32_t { return record->readKey(record); }},
    {"endEntry", {0, 3, "", 0}, [](DeviceRecord *record) { return record->endEntry(record); }},
};

struct Run {
    std::int32_t result;
    std::string trace;

    bool operator==(const Run &other) const { return result == other.result && trace == other.trace; }
};

class Judge {
public:
    Judge(Observation &observation, const Progress &progress)
        : observation_(observation), progress_(progress) {}

    // Takes records with each allocation of their addDevice refused in turn.
    void addDevices(DorvelnixAddDevice addDevice) {
        for (int r = 1; r <= kRecords && findings_.empty(); ++r) {
            tell("addDevice for record " + std::to_string(r) + ", its allocations refused in turn");
            for (std::uint32_t n = 1; n <= kMostPerCall && findings_.empty(); ++n) {
                const std::size_t heldBefore = ledger::held().size();
                refusal::refuseAt(n);
                DeviceRecord *record = nullptr;
                const std::string thrown = exceptionOut([&] { record = observation_.addDevice(addDevice); });
                const std::uint32_t asked = refusal::asked();
                refusal::refuseAt(0);
                if (!thrown.empty()) {
                    finding("addDevice with " + ordinal(n) + " of its call refused let an exception out (" +
                            thrown +
                            "): it returns a null pointer, and no function of a C interface lets one out");
                    break;
                }
                if (asked < n) {
                    // Nothing was refused: a record as any other.
                    if (record != nullptr) {
                        taken(record, "");
                    }
                    break;
                }
                const std::string when = "with " + ordinal(n) + " of its call refused";
                if (record != nullptr) {
                    taken(record, when);
                    if (findings_.empty()) {
                        finding("addDevice " + when + " returned a record instead of a null pointer");
                    }
                }
                if (asked > n) {
                    finding("addDevice " + when + " asked the allocator " + std::to_string(asked - n) +
                            " more time(s): it returns a null pointer at once");
                }
                const std::size_t heldAfter = ledger::held().size();
                if (record == nullptr && heldAfter > heldBefore) {
                    finding("addDevice " + when + " returned a null pointer but kept " +
                            std::to_string(heldAfter - heldBefore) + " block(s) it took in that call");
                }
            }
        }
    }

    // Runs each operation on `record`, then again with each allocation it
    // makes refused in turn.
    void operations(DeviceRecord *record) {
        for (const Operation &operation : kOperations) {
            if (!findings_.empty()) {
                return;
            }
            tell(std::string(operation.name) + ", its allocations refused in turn");
            // Run twice first, so that what an operation leaves behind for
            // the next (a time-out raised) is in place.
            run(operation, record);
            refusal::refuseAt(0);
            const Run plain = run(operation, record);
            const std::uint32_t allocations = refusal::asked();
            for (std::uint32_t n = 1; n <= allocations && n <= kMostPerCall; ++n) {
                refusal::refuseAt(n);
                Run refused{};
                const std::string thrown = exceptionOut([&] { refused = run(operation, record); });
                refusal::refuseAt(0);
                if (!thrown.empty()) {
                    finding(std::string(operation.name) + " with " + ordinal(n) +
                            " of its call refused let an exception out (" + thrown +
                            "): no function of a C interface lets one out");
                    return;
                }
                if (!(refused == plain) && !(refused == run(operation, record))) {
                    finding(std::string(operation.name) + " with " + ordinal(n) +
                            " of its call refused returned " + std::to_string(refused.result) + " after " +
                            refused.trace + "; with nothing refused it returned " +
                            std::to_string(plain.result) + " after " + plain.trace +
                            " (the port's answers alone decide an operation's result)");
                    return;
                }
            }
        }
    }

    DeviceRecord *anyRecord() const { return records_.empty() ? nullptr : *records_.begin(); }
    const std::string &findings() const { return findings_; }

private:
    void tell(const std::string &step) const {
        if (progress_) {
            progress_(step);
        }
    }

    void finding(const std::string &line) { findings_ += (findings_.empty() ? "" : "\n") + line; }

    void taken(DeviceRecord *record, const std::string &when) {
        if (!records_.insert(record).second) {
            finding("addDevice " + (when.empty() ? std::string() : when + " ") +
                    "handed out a record it had handed out before");
        }
    }

    Run run(const Operation &operation, DeviceRecord *record) {
        ScriptedPort port(operation.script);
        port.attachTo(*record);
        record->portOps = &observedHostPort();
        const std::int32_t result = observation_.call("an operation", [&] { return operation.call(record); });
        const std::string trace = port.trace();
        return {result, trace.empty() ? "no port call" : trace};
    }

    Observation &observation_;
    const Progress &progress_;
    std::set<DeviceRecord *> records_;
    std::string findings_;
};

}  // namespace

Result judgeAllocationFailures(const std::string &path, const Progress &progress) {
    std::string why;
    if (!Observation::available(&why)) {
        return Result::notObserved(why);
    }
    why = platform::unobservable(Row::RecordKept);
    if (!why.empty()) {
        return Result::notObserved(why);
    }
    Observation observation({path});
    Plugin plugin;
    observation.load([&] { plugin = Plugin(path); });
    const DorvelnixAddDevice addDevice = plugin.addDevice();
    if (addDevice == nullptr) {
        observation.end();
        return Result::finding("cannot use " + path + ": " + plugin.error());
    }
    Judge judge(observation, progress);
    judge.addDevices(addDevice);
    if (judge.findings().empty()) {
        if (DeviceRecord *record = judge.anyRecord()) {
            judge.operations(record);
        }
    }
    std::string findings = judge.findings();
    observation.unload([&] { plugin.unload(); });
    // Where the records lie and whether they are kept, as the observers
    // judge them, under refusals too.
    for (const Verdict &verdict : observation.end()) {
        if ((verdict.row == Row::RecordSize || verdict.row == Row::RecordKept) &&
            verdict.result.isFinding()) {
            findings +=
                (findings.empty() ? "" : "\n") + std::string(verdict.id) + ": " + verdict.result.words();
        }
    }
    return Result::findingIf(findings);
}

}  // namespace dorvelnix::observers
