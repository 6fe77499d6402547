#include "conformance/long_life/long_life.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "conformance/long_life/gauges.h"
#include "conformance/long_life/host_record.h"
#include "conformance/long_life/lean_port.h"
#include "conformance/long_life/operation_draws.h"
#include "conformance/long_life/words.h"
#include "conformance/model/keypad_protocol.h"
#include "conformance/model/operations.h"
#include "conformance/plugin/plugin.h"
#include "conformance/text/escape.h"
#include "conformance/text/hex.h"
#include "conformance/threads/reaped_children.h"

namespace dorvelnix::long_life {
namespace {

using conformance::Result;
using model::Action;
using model::ActionKind;
using model::PortCallKind;

using Progress = std::function<void(const std::string &)>;

// The operations before the gauges are read the first time: long enough for
// every store a sound plug-in fills once (a pool, a cache) to be full.
constexpr std::uint32_t kWarmUpShare = 10;
// How often the parent hears that the run moves on: often enough that a
// slow plug-in under a loaded wine is never silent for the time limit.
constexpr std::uint32_t kProgressEvery = 1024;
// Records that also get a whole entry at the end: every this many.
constexpr std::size_t kWholeEntryEvery = 64;
// getDeviceType while the records are taken: every this many addDevice.
constexpr std::uint32_t kDeviceTypeEveryRecords = 16;
// A plug-in that starts a thread in each call and leaves it running would
// have a run of this length take the machine's whole process table (on
// Linux every thread is an entry of it): there the run counts its threads
// every so many calls from the start and stops once they have grown by
// this many. On Windows a snapshot of the threads takes seconds under a
// loaded wine: the gauges at the end judge them there.
constexpr std::uint64_t kThreadsBeforeStopping = 64;
constexpr std::uint32_t kThreadWatchEvery = 256;

class Run {
public:
    Run(const Counts &counts, std::uint64_t seed, const Progress &progress)
        : counts_(counts), draws_(seed), progress_(progress) {}

    std::string takeRecords(DorvelnixAddDevice addDevice);
    std::string operate();
    std::string useOldRecords();

private:
    void tell(const std::string &where) const {
        if (progress_) {
            progress_(where);
        }
    }
    std::string context() const;
    std::string deviceType(const DeviceRecord &record);
    std::string overlaps() const;
    std::string run(const Action &action, std::size_t record, const std::string &when);
    std::string compare(const Action &action, const model::OperationTrace &want, std::int32_t result,
                        std::size_t record) const;
    std::string flat(const Gauges &before, const Gauges &after, std::uint32_t operations) const;
    // Every kThreadWatchEvery calls of a stage: a finding once the threads
    // have grown past kThreadsBeforeStopping since the run began.
    std::string threadsRunAway(std::uint32_t call, const char *calls) const;

    Counts counts_;
    std::uint64_t threadsAtStart_ = 0;
    Draws draws_;
    const Progress &progress_;
    LeanPort port_;
    std::vector<DeviceRecord *> records_;
    Operations operations_{};
    const char *deviceType_ = nullptr;
    std::int32_t timeout_ = model::kShortTimeout;
    std::string buffer_;
    // So far, for the findings.
    std::uint64_t deviceTypes_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t entries_ = 0;
    std::uint64_t longWaits_ = 0;
};

std::string Run::context() const {
    return "after " + std::to_string(records_.size()) + " records, " + std::to_string(done_) +
           " operations (" + std::to_string(entries_) + " entries, " + std::to_string(longWaits_) +
           " of them long-wait) and " + std::to_string(deviceTypes_) + " getDeviceType calls on one load";
}

std::string Run::deviceType(const DeviceRecord &record) {
    const char *type = record.getDeviceType();
    ++deviceTypes_;
    if (deviceType_ == nullptr) {
        deviceType_ = type;
        const std::size_t wanted = model::kDeviceType.size();
        if (type == nullptr || strnlen(type, wanted + 1) != wanted ||
            std::memcmp(type, model::kDeviceType.data(), wanted) != 0) {
            return "getDeviceType did not return \"pin\"";
        }
        return {};
    }
    if (type != deviceType_) {
        return "getDeviceType call " + std::to_string(deviceTypes_) +
               " returned another pointer than the first call (every call returns the same pointer), " +
               context();
    }
    return {};
}

std::string Run::threadsRunAway(std::uint32_t call, const char *calls) const {
#if defined(_WIN32)
    (void)call;
    (void)calls;
    return {};
#else
    if (call % kThreadWatchEvery != 0) {
        return {};
    }
    const std::uint64_t threads = threadCount();
    if (threads <= threadsAtStart_ + kThreadsBeforeStopping) {
        return {};
    }
    return "the threads grew from " + std::to_string(threadsAtStart_) + " to " + std::to_string(threads) +
           " by " + calls + " " + std::to_string(call) + ", " + context() +
           ": the plug-in leaves threads running (the run stops here)";
#endif
}

std::string Run::takeRecords(DorvelnixAddDevice addDevice) {
    records_.reserve(counts_.records);
#if !defined(_WIN32)
    threadsAtStart_ = threadCount();
#endif
    for (std::uint32_t i = 0; i < counts_.records; ++i) {
        if (i % kProgressEvery == 0) {
            tell("addDevice for record " + std::to_string(i + 1) + " of " + std::to_string(counts_.records));
        }
        if (std::string wrong = threadsRunAway(i, "addDevice call"); !wrong.empty()) {
            return wrong;
        }
        DeviceRecord *record = addDevice();
        if (record == nullptr) {
            // Memory exhausted, or a pool used up: the records so far live on.
            if (i == 0) {
                return "addDevice returned a null pointer for the first record";
            }
            break;
        }
        const Operations operations = Operations::of(*record);
        if (i == 0) {
            operations_ = operations;
            if (operations.anyNull()) {
                return "the first record holds a null pointer in an operation slot";
            }
        } else if (!(operations == operations_)) {
            return "record " + std::to_string(i + 1) +
                   " holds other operations than the first record (every record holds the same six), " +
                   context();
        }
        forEachHostSlot(*record, [&](void *&word, std::size_t slot) { word = hostWord(i, slot); });
        record->portHandle = handleOf(i);
        record->portOps = &LeanPort::ops();
        records_.push_back(record);
        if (i % kDeviceTypeEveryRecords == 0) {
            if (std::string wrong = deviceType(*record); !wrong.empty()) {
                return wrong;
            }
        }
    }
    return overlaps();
}

// Records that share bytes, by their place in the order addDevice gave them.
std::string Run::overlaps() const {
    std::vector<std::pair<std::uintptr_t, std::size_t>> byAddress;
    byAddress.reserve(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) {
        byAddress.emplace_back(reinterpret_cast<std::uintptr_t>(records_[i]), i);
    }
    std::sort(byAddress.begin(), byAddress.end());
    for (std::size_t i = 1; i < byAddress.size(); ++i) {
        if (byAddress[i].first - byAddress[i - 1].first < sizeof(DeviceRecord)) {
            const std::size_t later = std::max(byAddress[i].second, byAddress[i - 1].second);
            const std::size_t earlier = std::min(byAddress[i].second, byAddress[i - 1].second);
            return "record " + std::to_string(later + 1) + " shares bytes with record " +
                   std::to_string(earlier + 1) +
                   (byAddress[i].first == byAddress[i - 1].first ? " (it is the same record)" : "") +
                   ": every record addDevice returns is new and stays the host's until unload (of " +
                   std::to_string(records_.size()) + " records on one load)";
        }
    }
    return {};
}

std::string Run::compare(const Action &action, const model::OperationTrace &want, std::int32_t result,
                         std::size_t record) const {
    const void *handle = handleOf(record);
    if (port_.unnoted() > 0) {
        return "made more than " + std::to_string(kMostNotedCalls) + " port calls, wanted " +
               std::to_string(want.calls.size());
    }
    const std::size_t got = port_.noted();
    for (std::size_t k = 0; k < got || k < want.calls.size(); ++k) {
        const std::string number = "port call " + std::to_string(k + 1) + ": ";
        if (k >= got) {
            const model::Event &wanted = want.calls[k];
            return number + "wanted " +
                   renderCall(wanted.call, wanted.argument, wanted.timeout, wanted.bytes) +
                   ", the operation returned instead";
        }
        const NotedCall &made = port_.call(k);
        const std::string shown = renderCall(made.kind, made.argument, made.timeout, made.bytes);
        if (k >= want.calls.size()) {
            return number + "made " + shown + " after every call the operation makes";
        }
        const model::Event &wanted = want.calls[k];
        const bool same = made.kind == wanted.call && made.argument == wanted.argument &&
                          (made.kind != PortCallKind::Read || made.timeout == wanted.timeout) &&
                          (made.kind != PortCallKind::Write || made.bytes == wanted.bytes);
        if (!same) {
            return number + "wanted " +
                   renderCall(wanted.call, wanted.argument, wanted.timeout, wanted.bytes) + ", got " + shown;
        }
        if (made.handle != handle) {
            return number + shown + " with another port handle than the record's";
        }
    }
    const std::int32_t wanted = want.result;
    if (result != wanted) {
        return "returned " + std::to_string(result) + ", wanted " + std::to_string(wanted);
    }
    if (action.kind == ActionKind::ReadPin && buffer_ != want.buffer) {
        std::size_t at = 0;
        while (at < buffer_.size() && buffer_[at] == want.buffer[at]) {
            ++at;
        }
        const long offset = static_cast<long>(at) - static_cast<long>(model::kGuardBytes);
        return "the caller's buffer differs at byte " + std::to_string(offset) + " (of 0 to 99, with " +
               std::to_string(model::kGuardBytes) + " guard bytes each side): wanted " +
               conformance::hexByte(want.buffer[at]) + ", got " + conformance::hexByte(buffer_[at]);
    }
    return {};
}

std::string Run::run(const Action &action, std::size_t index, const std::string &when) {
    DeviceRecord *record = records_[index];
    const model::OperationTrace want = model::predictOperation(action, timeout_);
    port_.begin(action.port);
    std::int32_t result = 0;
    switch (action.kind) {
        case ActionKind::ReadPin:
            buffer_ = model::filled(action.fill, model::kGuardedBufferSize);
            result = record->readPin(record, &buffer_[model::kGuardBytes], action.mode);
            ++entries_;
            break;
        case ActionKind::BeginEntryMode1:
            result = record->beginEntryMode1(record);
            ++entries_;
            break;
        case ActionKind::BeginEntryMode2:
            result = record->beginEntryMode2(record);
            ++entries_;
            break;
        case ActionKind::ReadKey:
            result = static_cast<unsigned char>(record->readKey(record));
            break;
        case ActionKind::EndEntry:
            result = record->endEntry(record);
            break;
        default:
            break;
    }
    std::string wrong = compare(action, want, result, index);
    if (!wrong.empty()) {
        return when + operationName(action) + " on record " + std::to_string(index + 1) + " with " +
               portAnswers(action) + ", " + context() + ": " + wrong;
    }
    ++done_;
    if (want.raises) {
        timeout_ = model::kLongTimeout;
        ++longWaits_;
    }
    return {};
}

std::string Run::flat(const Gauges &before, const Gauges &after, std::uint32_t operations) const {
    const auto grew = [&](const char *what, std::uint64_t from, std::uint64_t to, std::uint64_t slack,
                          const char *unit) -> std::string {
        if (to <= from || to - from <= slack) {
            return {};
        }
        const std::uint64_t growth = to - from;
        const std::uint64_t perThousand = growth * 1000 / std::max<std::uint32_t>(1, operations);
        return std::string(what) + " grew from " + std::to_string(from) + " to " + std::to_string(to) + unit +
               " over " + std::to_string(operations) + " operations after a warm-up (" +
               std::to_string(perThousand) + unit +
               " every 1000 operations): the plug-in keeps something of the operations it runs\n";
    };
    std::string findings = grew("the memory taken from the allocator", before.memoryBytes, after.memoryBytes,
                                kMemorySlackBytes, " bytes");
#if defined(_WIN32)
    findings += grew("the handles open", before.handles, after.handles, kHandleSlack, "");
#else
    findings += grew("the descriptors open", before.handles, after.handles, kHandleSlack, "");
#endif
    findings += grew("the threads", before.threads, after.threads, kThreadSlack, "");
    if (!findings.empty()) {
        findings.pop_back();
    }
    return findings;
}

std::string Run::operate() {
    const std::uint32_t warmUp = counts_.operations / kWarmUpShare;
    const std::uint32_t deviceTypeEvery =
        std::max<std::uint32_t>(1, counts_.operations / std::max<std::uint32_t>(1, counts_.deviceTypes));
    const std::size_t records = records_.size();
    Action action;
    Gauges before;
    for (std::uint32_t i = 0; i < counts_.operations; ++i) {
        if (i % kProgressEvery == 0) {
            tell("operation " + std::to_string(i + 1) + " of " + std::to_string(counts_.operations) +
                 " on one load");
        }
        if (i == warmUp) {
            before = readGauges();
        }
        if (std::string wrong = threadsRunAway(i, "operation"); !wrong.empty()) {
            return wrong;
        }
        drawOperation(draws_, counts_, i, action);
        const std::size_t record = static_cast<std::size_t>(draws_.next() % records);
        if (std::string wrong = run(action, record, "operation " + std::to_string(i + 1) + ", ");
            !wrong.empty()) {
            return wrong;
        }
        if (i % deviceTypeEvery == 0) {
            if (std::string wrong = deviceType(*records_[record]); !wrong.empty()) {
                return wrong;
            }
        }
    }
    return flat(before, readGauges(), counts_.operations - warmUp);
}

std::string Run::useOldRecords() {
    Action readKey;
    readKey.kind = ActionKind::ReadKey;
    Action wholeEntry;
    wholeEntry.kind = ActionKind::ReadPin;
    wholeEntry.mode = model::kMode1;
    wholeEntry.port.opens = {0};
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (i % kProgressEvery == 0) {
            tell("record " + std::to_string(i + 1) + " of " + std::to_string(records_.size()) + " once more");
        }
        if (std::string wrong = threadsRunAway(static_cast<std::uint32_t>(i), "record used again");
            !wrong.empty()) {
            return wrong;
        }
        DeviceRecord &record = *records_[i];
        std::string changed;
        forEachHostSlot(record, [&](void *&word, std::size_t slot) {
            if (word != hostWord(i, slot) && changed.empty()) {
                changed = "the host's slot " + std::to_string(layoutSlot(slot));
            }
        });
        if (record.portHandle != handleOf(i) || record.portOps != &LeanPort::ops()) {
            changed = "its port slots";
        }
        if (!(Operations::of(record) == operations_)) {
            changed = "its operation slots";
        }
        if (!changed.empty()) {
            return "at the end, record " + std::to_string(i + 1) + " no longer holds what was put in " +
                   changed + ", " + context() + ": a record stays the host's, as it left it, until unload";
        }
        if (std::string wrong = deviceType(record); !wrong.empty()) {
            return wrong;
        }
        readKey.port.reads = {{1, static_cast<std::uint8_t>(0x30 + i % 10), false}};
        if (std::string wrong = run(readKey, i, "at the end, "); !wrong.empty()) {
            return wrong;
        }
        if (i % kWholeEntryEvery == 0 || i + 1 == records_.size()) {
            wholeEntry.fill = static_cast<std::uint32_t>(i);
            wholeEntry.port.reads = {{1, '4', false}, {1, '7', false}, {1, '1', false}, {1, 0x0d, false}};
            if (std::string wrong = run(wholeEntry, i, "at the end, "); !wrong.empty()) {
                return wrong;
            }
        }
    }
    return {};
}

}  // namespace

std::string rowDescription(const Counts &counts) {
    return "one load lives through " + std::to_string(counts.records) + " records, " +
           std::to_string(counts.operations) + " operations with " + std::to_string(counts.longWaits) +
           " long-wait entries and " + std::to_string(counts.deviceTypes) +
           " getDeviceType calls as the model says, memory, handles and threads flat after a warm-up, "
           "every record usable to the end";
}

Result judgeLongLife(const std::string &path, const Counts &counts, std::uint64_t seed,
                     const Progress &progress) {
    if (progress) {
        progress("loading the library");
    }
    const conformance::ReapedChildren reaped;
    conformance::Plugin plugin(path);
    const DorvelnixAddDevice addDevice = plugin.addDevice();
    if (addDevice == nullptr) {
        return Result::finding("cannot use " + conformance::escapedControls(path) + ": " +
                               conformance::escaped(plugin.error()));
    }
    Run run(counts, seed, progress);
    std::string finding = run.takeRecords(addDevice);
    if (finding.empty()) {
        finding = run.operate();
    }
    if (finding.empty()) {
        finding = run.useOldRecords();
    }
    return Result::findingIf(finding);
}

}  // namespace dorvelnix::long_life
