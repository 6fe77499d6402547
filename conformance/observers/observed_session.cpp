#include "conformance/observers/observed_session.h"

#include "conformance/observers/crossing.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>

#include "conformance/plugin/plugin.h"
#include "conformance/port/scripted_port.h"
#include "conformance/threads/crowd.h"

namespace dorvelnix::observers {
namespace {

using conformance::Plugin;
using conformance::PortScript;
using conformance::ScriptedPort;

// Long enough that a search of memory for it finds it nowhere by chance.
constexpr char kEntry[] = "47110815";
// Whole entries on the records taken one after another, then on those taken
// from threads: each kind of mode, the long waits that raise the time-out
// included.
constexpr std::int16_t kRecordModes[] = {1, 2, 11};
constexpr std::int16_t kThreadModes[] = {22, 1};

// Records taken last in each cycle by threads released together, so that a
// record the plug-in loses from what it gives back at unloading shows as
// memory held once it is unloaded.
// Rounds go on until that many calls overlapped another thread's (a busy
// machine keeps the threads apart more), up to kCrowdRounds: a plug-in that
// never gives a record back then holds 3 x 3077 blocks by the third unload,
// within what the ledger follows.
constexpr int kCrowdKeptThreads = 3;
constexpr int kCrowdFreshThreads = 4;
constexpr int kCrowdRecordsEach = 128;
constexpr int kCrowdRounds = 3;
constexpr std::uint64_t kCrowdOverlaps = 4096;

using Progress = std::function<void(const std::string &)>;

// The script's text is the entry followed by a carriage return, five characters for "4711".
PortScript entryScript() { return {0, 0, std::string(kEntry) + "\r", 0}; }

// The scripted port as a host's port: each operation marked as the host's
// own code, and each read waiting a moment in it.
struct HostPort {
    static std::int32_t DORVELNIX_CALL open(void *handle, std::int32_t selector) {
        // The mark lasts until the return expression has been evaluated; its destructor then
        // restores the library's operation as the thread's task. The other callbacks rely on the
        // same scope.
        const HostCall host;
        return ScriptedPort::ops().open(handle, selector);
    }
    static std::int32_t DORVELNIX_CALL close(void *handle) {
        const HostCall host;
        return ScriptedPort::ops().close(handle);
    }
    static std::int32_t DORVELNIX_CALL read(void *handle, char *byte, std::int32_t count,
                                            std::int32_t timeout) {
        const HostCall host;
        // Must come after the HostCall: this thread is inside a library operation, and the sleep
        // would otherwise fall to the plug-in.
        std::this_thread::sleep_for(std::chrono::microseconds(1));
        return ScriptedPort::ops().read(handle, byte, count, timeout);
    }
    static std::int32_t DORVELNIX_CALL write(void *handle, const char *bytes, std::int32_t count) {
        const HostCall host;
        return ScriptedPort::ops().write(handle, bytes, count);
    }
    static std::int32_t DORVELNIX_CALL flush(void *handle) {
        const HostCall host;
        return ScriptedPort::ops().flush(handle);
    }
};

// Filled by position, so the order must be that of the members of PortOps. Records keep this
// table's address, which is why it has static lifetime.
const PortOps kHostPort = {HostPort::open, HostPort::close, HostPort::read, HostPort::write, HostPort::flush};

class Session {
public:
    // Path and progress are kept as references, so the caller's objects must outlive the session.
    Session(Observation &observation, const std::string &path, const Progress &progress, int cycles)
        : observation_(observation), path_(path), progress_(progress), cycles_(cycles) {}

    // One load, use and unload of the library. Empty when it went through,
    // else why the library could not be used.
    std::string cycle(int number) {
        cycle_ = number;
        Plugin plugin;
        tell("loading the library");
        observation_.load([&] { plugin = Plugin(path_); });
        const DorvelnixAddDevice addDevice = plugin.addDevice();
        if (addDevice == nullptr) {
            return "cannot use " + path_ + ": " + plugin.error();
        }
        std::vector<DeviceRecord *> records;
        for (std::size_t i = 0; i < std::size(kRecordModes); ++i) {
            tell("addDevice for record " + std::to_string(i + 1));
            if (DeviceRecord *record = observation_.addDevice(addDevice)) {
                records.push_back(record);
            }
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            readWholeEntry(records[i], kRecordModes[i], "record " + std::to_string(i + 1));
        }
        if (!records.empty()) {
            tell("getDeviceType");
            observation_.call("getDeviceType",
                              [&] { return crossing::crossed(records.front()->getDeviceType); });
            readStepwise(records.front(), false);
            readStepwise(records.back(), true);
        }
        // Records taken and used from several threads at once.
        tell("addDevice and readPin from " + std::to_string(std::size(kThreadModes)) + " threads at once");
        std::vector<std::thread> threads;
        for (const std::int16_t mode : kThreadModes) {
            threads.emplace_back([this, addDevice, mode] {
                if (DeviceRecord *record = observation_.addDevice(addDevice)) {
                    readWholeEntry(record, mode, {});
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        std::atomic<std::uint64_t> events{0};
        std::atomic<std::uint64_t> overlaps{0};
        for (int round = 0; round < kCrowdRounds && overlaps.load() < kCrowdOverlaps; ++round) {
            tell("addDevice " + std::to_string(kCrowdRecordsEach) + " times on each of " +
                 std::to_string(crowd_.size(kCrowdFreshThreads)) + " threads released together, round " +
                 std::to_string(round + 1));
            crowd_.round(kCrowdFreshThreads, [&](int) {
                // One call of the host's around them all: what the observers
                // take stock of around each call costs more than addDevice.
                std::uint64_t overlapping = 0;
                observation_.call("addDevice", [&] {
                    for (int i = 0; i < kCrowdRecordsEach; ++i) {
                        // Overlapped: another thread's call began or ended
                        // meanwhile.
                        const std::uint64_t began = events.fetch_add(1);
                        crossing::crossed(addDevice);
                        overlapping += events.fetch_add(1) != began + 1 ? 1 : 0;
                    }
                });
                overlaps.fetch_add(overlapping);
            });
        }
        tell("unloading the library");
        observation_.unload([&] { plugin.unload(); });
        return {};
    }

private:
    void tell(const std::string &step) const {
        if (progress_) {
            progress_("cycle " + std::to_string(cycle_) + " of " + std::to_string(cycles_) + ": " + step);
        }
    }

    static void attach(ScriptedPort &port, DeviceRecord *record) {
        port.attachTo(*record);
        record->portOps = &crossing::gatedPort(kHostPort);
    }

    // `which` names the record; empty on a thread, which tells nothing.
    void readWholeEntry(DeviceRecord *record, std::int16_t mode, const std::string &which) {
        if (!which.empty()) {
            tell("readPin(mode " + std::to_string(mode) + ") on " + which);
        }
        ScriptedPort port(entryScript());
        attach(port, record);
        char buffer[100];
        observation_.call("readPin",
                          [&] { return crossing::crossed(record->readPin, record, buffer, mode); });
    }

    void readStepwise(DeviceRecord *record, bool mode2) {
        ScriptedPort port(entryScript());
        attach(port, record);
        tell(mode2 ? "beginEntryMode2" : "beginEntryMode1");
        if (mode2) {
            observation_.call("beginEntryMode2",
                              [&] { return crossing::crossed(record->beginEntryMode2, record); });
        } else {
            observation_.call("beginEntryMode1",
                              [&] { return crossing::crossed(record->beginEntryMode1, record); });
        }
        tell("readKey");
        for (std::size_t i = 0; i <= std::strlen(kEntry); ++i) {
            observation_.call("readKey", [&] { return crossing::crossed(record->readKey, record); });
        }
        tell("endEntry");
        observation_.call("endEntry", [&] { return crossing::crossed(record->endEntry, record); });
    }

    Observation &observation_;
    const std::string &path_;
    const Progress &progress_;
    const int cycles_;
    int cycle_ = 0;
    conformance::Crowd crowd_{kCrowdKeptThreads};
};

}  // namespace

const PortOps &observedHostPort() { return kHostPort; }

SessionOutcome observeSession(ObservedLibrary library, int cycles, const Progress &progress) {
    // Copied before the library is moved into the Observation, after which its path could no
    // longer be relied on. The session refers to this copy.
    const std::string path = library.path;
    Observation observation(std::move(library));
    observation.knowEntryCharacters(kEntry);
    Session session(observation, path, progress, cycles);
    SessionOutcome outcome;
    // With zero cycles nothing is loaded, the failure stays empty and the verdicts are still
    // collected.
    for (int i = 1; i <= cycles && outcome.failure.empty(); ++i) {
        outcome.failure = session.cycle(i);
    }
    // Called explicitly, also after a failure: the destructor would end the observation too, but
    // its verdicts would be lost.
    outcome.verdicts = observation.end();
    return outcome;
}

}  // namespace dorvelnix::observers
