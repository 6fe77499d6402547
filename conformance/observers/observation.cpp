#include "conformance/observers/observation.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "conformance/observers/activity.h"
#include "conformance/observers/kept_entry.h"
#include "conformance/observers/ledger.h"
#include "conformance/observers/platform.h"
#include "conformance/observers/record_check.h"
#include "conformance/observers/report.h"
#include "conformance/observers/spin_lock.h"
#include "conformance/observers/watch.h"

namespace dorvelnix::observers {
namespace {

// One observation at a time: the wrappers' state is the process's.
std::atomic<bool> running{false};

// What the running observation gathers besides the wrappers' notes; the
// host may take records from several threads at once.
SpinLock evidenceLock;
report::Evidence evidence;
unsigned recordsThisLoad = 0;
// The records handed out since the library was loaded.
std::set<const DeviceRecord *> recordsHandedOut;

// "after unload 2: 4 blocks (576 bytes) still held: 2 x 144-byte blocks from
// malloc in addDevice, load 1, ..."
std::string heldText(unsigned unload, const std::vector<ledger::Block> &blocks) {
    std::size_t bytes = 0;
    std::map<std::string, unsigned> origins;
    for (const ledger::Block &block : blocks) {
        bytes += block.size;
        ++origins[std::to_string(block.size) + "-byte blocks from " + block.function + " " +
                  activity::when(block.moment) + ", load " + std::to_string(block.cycle)];
    }
    std::string from;
    for (const auto &[origin, count] : origins) {
        from += (from.empty() ? "" : ", ") + std::to_string(count) + " x " + origin;
    }
    return "after unload " + std::to_string(unload) + ": " + std::to_string(blocks.size()) + " blocks (" +
           std::to_string(bytes) + " bytes) still held: " + from;
}

// Notes each block the plug-in gave back although a record lay in it.
void noteRecordsGivenBack() {
    for (const ledger::Block &block : ledger::recordsGivenBack()) {
        activity::note(Row::RecordKept, block.givenBackBy,
                       "(the " + std::to_string(block.size) + "-byte block from " + block.function + " " +
                           activity::when(block.moment) + " that holds " + std::to_string(block.records) +
                           (block.records == 1 ? " record)" : " records)"),
                       block.givenBackMoment);
    }
}

}  // namespace

bool Observation::available(std::string *why) {
    std::string reason;
    if (running.load()) {
        reason = "another observation is running in this process";
    } else {
        platform::ready(reason);
    }
    if (why != nullptr) {
        *why = reason;
    }
    return reason.empty();
}

Observation::Observation(ObservedLibrary library) : library_(std::move(library)) {
    if (running.exchange(true)) {
        rejected_ = true;  // the running one keeps the process's state
        ended_ = true;
        return;
    }
    evidence = report::Evidence{};
    evidence.revealEntry = library_.revealEntry;
    recordsThisLoad = 0;
    recordsHandedOut.clear();
    activity::clear();
    crossing::forget();
    ledger::clear();
    state::clear();
    kept_entry::clear();
    std::string why;
    if (!platform::start(library_.path, why)) {
        evidence.notWatching = why;
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    platform::redirect(platform::Stream::Output);
    platform::redirect(platform::Stream::Error);
    watch::active.store(true);
}

Observation::~Observation() {
    if (!ended_) {
        end();
    }
}

void Observation::knowEntryCharacters(std::string_view characters) {
    const std::string entry(characters);
    for (const std::string &known : entries_) {
        if (known == entry) {
            return;
        }
    }
    entries_.push_back(entry);
    kept_entry::know(entry);
}

HostCall::HostCall() : outer_(watch::task()) { watch::task() = {"the host's own code", watch::Doing::Host}; }

HostCall::~HostCall() { watch::task() = outer_; }

Observation::Scope::Scope(watch::Doing doing, const char *name) : outer_(watch::task()) {
    // Taken while the call is not yet marked as the library's, so that
    // nothing done to read it counts as the library's.
    if (watch::on() && !watch::forLibrary(outer_)) {
        taken_ = state::before(doing);
    }
    watch::task() = {name, doing};
}

Observation::Scope::~Scope() {
    const watch::ThreadTask call = watch::task();
    watch::task() = outer_;
    if (taken_.taken && call.doing == watch::Doing::Operation) {
        // What the plug-in holds only once no other call of the host's ran
        // meanwhile: another's may hold its entry still.
        kept_entry::searchAfter(call.name, state::alone(taken_));
    }
    state::after(taken_, call.doing, call.name);
}

DeviceRecord *Observation::addDevice(DorvelnixAddDevice add) {
    // Records are judged only where the allocator is followed (not under a
    // sanitizer, whose guard zones between globals must not be read either).
    if (!watch::on() || !platform::unobservable(Row::RecordSize).empty()) {
        return call("addDevice", [add] { return crossing::crossed(add); });
    }
    platform::findImage(reinterpret_cast<const void *>(add));
    const std::vector<records::Snapshot> before = records::snapshot(platform::writableImage());
    ledger::addDeviceStarted();
    DeviceRecord *record = call("addDevice", [add] { return crossing::crossed(add); });
    if (record != nullptr) {
        const std::lock_guard<SpinLock> hold(evidenceLock);
        ++recordsThisLoad;
        // A record handed out again is not a fresh one, and the host has
        // written its slots since: no verdict of these rows can say more.
        if (recordsHandedOut.insert(record).second) {
            records::judge(record, {recordsThisLoad, cycle_}, before, evidence.records);
            ++evidence.recordsJudged;
        }
    }
    if (ledger::addDeviceEnded()) {
        for (const ledger::Block &block : ledger::settle()) {
            platform::giveBack(reinterpret_cast<void *>(block.start));
        }
    }
    noteRecordsGivenBack();
    return record;
}

void Observation::loading() {
    if (watch::on()) {
        state::libraryLoading();
    }
}

void Observation::unloaded() {
    if (!watch::on()) {
        return;
    }
    state::libraryUnloaded();
    platform::forgetImage();
    ++evidence.unloads;
    const std::vector<ledger::Block> held = ledger::held();
    if (!held.empty()) {
        evidence.memoryAfterUnload.push_back(heldText(cycle_, held));
    }
    // Records the plug-in gave back early were kept for the host's sake;
    // now nothing can use them.
    noteRecordsGivenBack();
    for (const ledger::Block &block : ledger::keptBack()) {
        platform::giveBack(reinterpret_cast<void *>(block.start));
    }
    ledger::forgetKeptBack();
    ++cycle_;
    recordsThisLoad = 0;
    recordsHandedOut.clear();
    ledger::setCycle(cycle_);
}

std::vector<Verdict> Observation::end() {
    if (rejected_) {
        report::Evidence none;
        none.notWatching = "another observation is running in this process";
        return report::verdicts(none);
    }
    if (ended_) {
        return verdicts_;
    }
    ended_ = true;
    const bool watched = watch::on();
    watch::active.store(false);
    if (watched) {
        std::fflush(stdout);
        std::fflush(stderr);
        evidence.captured = {platform::restore(platform::Stream::Output),
                             platform::restore(platform::Stream::Error)};
        platform::stop();
    }
    evidence.entries = entries_;
    verdicts_ = report::verdicts(evidence);
    running.store(false);
    return verdicts_;
}

}  // namespace dorvelnix::observers
