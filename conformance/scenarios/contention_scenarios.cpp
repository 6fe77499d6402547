#include "conformance/scenarios/contention_scenarios.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "conformance/text/escape.h"
#include "conformance/threads/crowd.h"
#include "conformance/threads/reaped_children.h"

namespace dorvelnix::conformance {
namespace {

// Eight threads a round: the calling thread, three kept from round to round
// (started before any record of the round was made) and four started for the
// round (after its first records were made), which the next round's replace.
constexpr int kKeptThreads = 3;
constexpr int kFreshThreads = 4;

std::string threadKind(int thread) {
    if (thread == 0) {
        return "the calling thread";
    }
    if (thread <= kKeptThreads) {
        return "thread " + std::to_string(thread) + " (kept, started before the library was loaded)";
    }
    return "thread " + std::to_string(thread) + " (started for the round, after its first addDevice)";
}

std::string roundText(int round) { return "round " + std::to_string(round + 1) + ", each on a fresh load"; }

// Whether another round is due, after `round` rounds and `overlaps`.
bool anotherRound(const Contention &contention, int round, std::uint64_t overlaps) {
    return round < contention.rounds || (overlaps < contention.overlaps && round < contention.mostRounds);
}

// The library for round `round`: the context's load for the first, then
// unloaded and loaded again, so that every round starts from what a load
// gives (the time-out 60). Empty when it is loaded, else why not.
std::string loadFor(ScenarioContext &context, int round) {
    if (round > 0) {
        context.plugin.unload();
        context.plugin = Plugin(context.libraryPath);
    }
    if (!context.plugin.loaded()) {
        return "cannot load the library again: " + escaped(context.plugin.error());
    }
    if (context.plugin.addDevice() == nullptr) {
        return "no addDevice export";
    }
    return {};
}

// The six slots the plug-in fills, in the record's order.
struct Operations {
    const void *slots[6];

    explicit Operations(const DeviceRecord &record)
        : slots{reinterpret_cast<const void *>(record.getDeviceType),
                reinterpret_cast<const void *>(record.readPin),
                reinterpret_cast<const void *>(record.beginEntryMode1),
                reinterpret_cast<const void *>(record.beginEntryMode2),
                reinterpret_cast<const void *>(record.readKey),
                reinterpret_cast<const void *>(record.endEntry)} {}

    static const char *name(std::size_t slot) {
        static const char *const kNames[6] = {"getDeviceType",   "readPin", "beginEntryMode1",
                                              "beginEntryMode2", "readKey", "endEntry"};
        return kNames[slot];
    }

    // Empty when both hold the same six operations, none of them null; else
    // the first slot that differs.
    std::string against(const Operations &wanted) const {
        for (std::size_t i = 0; i < 6; ++i) {
            if (slots[i] == nullptr) {
                return std::string("its ") + name(i) + " slot is empty";
            }
            if (slots[i] != wanted.slots[i]) {
                return std::string("its ") + name(i) +
                       " slot holds another operation than a record made alone";
            }
        }
        return {};
    }
};

}  // namespace

// Every record distinct and whole: no record shared or overlapping another,
// each carrying the six operations a record made alone carries, and each
// keeping the host's bytes the host wrote into it.
Result contendedAddDevice(ScenarioContext &context, const Contention &contention) {
    const ReapedChildren reaped;
    constexpr int kRecordsEach = 128;
    Crowd crowd(kKeptThreads);
    const int threads = crowd.size(kFreshThreads);
    std::vector<DeviceRecord *> taken(static_cast<std::size_t>(threads * kRecordsEach));
    std::vector<std::uint64_t> overlapped(static_cast<std::size_t>(threads));
    std::uint64_t overlaps = 0;
    for (int round = 0; anotherRound(contention, round, overlaps); ++round) {
        if (std::string why = loadFor(context, round); !why.empty()) {
            return Result::finding(why);
        }
        const DorvelnixAddDevice addDevice = context.plugin.addDevice();
        const std::string done = roundText(round) + ": addDevice called " + std::to_string(kRecordsEach) +
                                 " times in a row by each of " + std::to_string(threads) +
                                 " threads released together";
        context.tell(roundText(round) + ": addDevice once alone on the calling thread");
        DeviceRecord *alone = addDevice();
        if (alone == nullptr) {
            return Result::finding(roundText(round) +
                                   ": addDevice alone on the calling thread returned a null pointer");
        }
        const Operations wanted(*alone);
        context.tell(done);
        // A call overlapped another when some other thread's call began or
        // ended while it ran: a thread that is not running (a busy machine)
        // overlaps no one, and one put to sleep inside a call counts once.
        std::atomic<std::uint64_t> events{0};
        crowd.round(kFreshThreads, [&](int thread) {
            DeviceRecord **mine = &taken[static_cast<std::size_t>(thread * kRecordsEach)];
            std::uint64_t &overlapping = overlapped[static_cast<std::size_t>(thread)];
            overlapping = 0;
            for (int i = 0; i < kRecordsEach; ++i) {
                const std::uint64_t began = events.fetch_add(1);
                mine[i] = addDevice();
                overlapping += events.fetch_add(1) != began + 1 ? 1 : 0;
            }
            // The host writes its own bytes: a record shared with another
            // or overlapping it shows as a lost mark.
            for (int i = 0; i < kRecordsEach; ++i) {
                if (mine[i] != nullptr) {
                    mine[i]->hostSlot0 = mine[i];
                    mine[i]->hostSlots9To12[3] = mine[i];
                }
            }
        });
        for (const std::uint64_t each : overlapped) {
            overlaps += each;
        }
        for (std::size_t i = 0; i < taken.size(); ++i) {
            const std::string who = threadKind(static_cast<int>(i / kRecordsEach)) + ", its call " +
                                    std::to_string(i % kRecordsEach + 1);
            DeviceRecord *record = taken[i];
            if (record == nullptr) {
                return Result::finding(done + "\non " + who + " it returned a null pointer");
            }
            if (const std::string wrong = Operations(*record).against(wanted); !wrong.empty()) {
                return Result::finding(done + "\nthe record " + who + " got is not whole: " + wrong);
            }
            if (record->hostSlot0 != record || record->hostSlots9To12[3] != record) {
                return Result::finding(done + "\nthe record " + who +
                                       " got lost the host's marks in slots 0 and 12: another thread was "
                                       "handed the same record, or one overlapping it");
            }
        }
        std::vector<DeviceRecord *> sorted = taken;
        sorted.push_back(alone);
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
            if (reinterpret_cast<std::uintptr_t>(sorted[i]) + sizeof(DeviceRecord) >
                reinterpret_cast<std::uintptr_t>(sorted[i + 1])) {
                return Result::finding(done + "\n" +
                                       (sorted[i] == sorted[i + 1] ? "two calls returned the same record"
                                                                   : "two records overlap"));
            }
        }
    }
    return Result::passed();
}

// One device-type pointer on every thread: the kept ones, those started
// after the record was made, and through records made on each thread. What
// it points to is record/device-type's to judge.
Result contendedDeviceType(ScenarioContext &context, const Contention &contention) {
    const ReapedChildren reaped;
    constexpr int kCallsEach = 32;
    Crowd crowd(kKeptThreads);
    const int threads = crowd.size(kFreshThreads);
    std::vector<int> differing(static_cast<std::size_t>(threads));
    for (int round = 0; anotherRound(contention, round, 0); ++round) {
        if (std::string why = loadFor(context, round); !why.empty()) {
            return Result::finding(why);
        }
        const DorvelnixAddDevice addDevice = context.plugin.addDevice();
        context.tell(roundText(round) + ": addDevice and getDeviceType alone on the calling thread");
        DeviceRecord *first = addDevice();
        if (first == nullptr) {
            return Result::finding(roundText(round) +
                                   ": addDevice alone on the calling thread returned a null pointer");
        }
        const char *wanted = first->getDeviceType();
        const std::string done = roundText(round) + ": getDeviceType called " + std::to_string(kCallsEach) +
                                 " times by each of " + std::to_string(threads) +
                                 " threads released together, through a record made alone on the calling "
                                 "thread and through one each thread made";
        context.tell(done);
        crowd.round(kFreshThreads, [&](int thread) {
            const auto t = static_cast<std::size_t>(thread);
            DeviceRecord *own = addDevice();
            differing[t] = 0;
            for (int i = 0; i < kCallsEach; ++i) {
                DeviceRecord *through = own != nullptr && i % 2 == 1 ? own : first;
                const char *type = through->getDeviceType();
                differing[t] += type != wanted ? 1 : 0;
            }
        });
        for (int thread = 0; thread < threads; ++thread) {
            const auto t = static_cast<std::size_t>(thread);
            if (differing[t] != 0) {
                return Result::finding(
                    done + "\non " + threadKind(thread) + ", " + std::to_string(differing[t]) + " of " +
                    std::to_string(kCallsEach) +
                    " calls returned another pointer than the calling thread's alone, want "
                    "one and the same everywhere");
            }
        }
    }
    return Result::passed();
}

namespace {

// A port of one thread: whole entries of one key for a long wait, of many
// characters for the others, and each read's time-out judged as it comes.
struct TimeoutPort {
    enum class Role { Raises, Reads };

    static constexpr int kEntryCharacters = 150;
    static constexpr std::uint64_t kNoWindow = ~std::uint64_t{0};

    Role role = Role::Reads;
    std::int16_t mode = 1;
    // Set once the port has seen the start command of an entry in a
    // long-wait mode: the time-out was raised before it was sent.
    std::atomic<bool> *raised = nullptr;
    // How many long waits are between the return of their open and their
    // start command, where the time-out is raised; and how many reads came
    // while one was.
    std::atomic<int> *raising = nullptr;
    std::atomic<std::uint64_t> *readsWhileRaising = nullptr;
    std::uint64_t readsBefore = kNoWindow;
    // The time-out was raised before the current operation began.
    bool raisedBefore = false;
    // A long wait's raises during which another thread read.
    std::uint64_t raisesRead = 0;
    int keysLeft = 0;
    // The first wrong time-out, and what was wanted (0: 60 or 999).
    bool wrong = false;
    std::int32_t got = 0;
    std::int32_t wanted = 0;
    int reads = 0;

    void judge(std::int32_t timeout) {
        ++reads;
        if (role != Role::Raises && raising->load() != 0) {
            readsWhileRaising->fetch_add(1);
        }
        std::int32_t want = 0;  // 0: 60 or 999
        if (role == Role::Raises || raisedBefore) {
            want = 999;
        }
        const bool right = want != 0 ? timeout == want : timeout == 60 || timeout == 999;
        if (!right && !wrong) {
            wrong = true;
            got = timeout;
            wanted = want;
        }
    }

    static TimeoutPort &of(void *handle) { return *static_cast<TimeoutPort *>(handle); }
    static std::int32_t DORVELNIX_CALL open(void *handle, std::int32_t) {
        TimeoutPort &port = of(handle);
        port.keysLeft = kEntryCharacters;
        if (port.role == Role::Raises) {
            port.readsBefore = port.readsWhileRaising->load();
            port.raising->fetch_add(1);
        }
        return 0;
    }
    static std::int32_t DORVELNIX_CALL close(void *) { return 0; }
    static std::int32_t DORVELNIX_CALL read(void *handle, char *byte, std::int32_t, std::int32_t timeout) {
        TimeoutPort &port = of(handle);
        port.judge(timeout);
        if (port.role == Role::Raises) {
            *byte = '\r';
        } else {
            *byte = port.keysLeft-- > 0 ? static_cast<char>('0' + port.keysLeft % 10) : '\r';
        }
        return 1;
    }
    static std::int32_t DORVELNIX_CALL write(void *handle, const char *, std::int32_t) {
        TimeoutPort &port = of(handle);
        if (port.role == Role::Raises) {
            port.raised->store(true);
            if (port.readsBefore != kNoWindow) {
                port.raising->fetch_sub(1);
                port.raisesRead += port.readsWhileRaising->load() != port.readsBefore ? 1 : 0;
                port.readsBefore = kNoWindow;
            }
        }
        return 1;
    }
    static std::int32_t DORVELNIX_CALL flush(void *) { return 0; }
};

const PortOps kTimeoutPortOps = {TimeoutPort::open, TimeoutPort::close, TimeoutPort::read, TimeoutPort::write,
                                 TimeoutPort::flush};

TimeoutPort::Role roleOf(int thread) {
    return thread % 4 == 1 ? TimeoutPort::Role::Raises : TimeoutPort::Role::Reads;
}

std::string roleText(TimeoutPort::Role role, std::int16_t mode) {
    if (role == TimeoutPort::Role::Raises) {
        return "readPin in mode " + std::to_string(mode) + " (an entry of one key)";
    }
    return "readPin in mode " + std::to_string(mode) + " (an entry of " +
           std::to_string(TimeoutPort::kEntryCharacters) + " characters)";
}

}  // namespace

// Only 60 or 999 ever read: entries in the long-wait modes raise the
// time-out while entries in other modes read on other threads; a long
// wait's own reads, and those of every entry begun once a raise was seen,
// read 999. (readKey's constant is the stepwise rows' to judge.)
Result contendedTimeout(ScenarioContext &context, const Contention &contention) {
    const ReapedChildren reaped;
    constexpr int kOperationsEach = 12;
    constexpr int kMostRaises = 4096;
    constexpr std::int16_t kRaisingModes[] = {11, 22};
    constexpr std::int16_t kReadingModes[] = {1, 2, 0, 5};
    Crowd crowd(kKeptThreads);
    const int threads = crowd.size(kFreshThreads);
    std::vector<TimeoutPort> ports(static_cast<std::size_t>(threads));
    std::vector<DeviceRecord *> made(static_cast<std::size_t>(threads));
    std::vector<int> failedAt(static_cast<std::size_t>(threads));
    std::uint64_t overlaps = 0;
    for (int round = 0; anotherRound(contention, round, overlaps); ++round) {
        if (std::string why = loadFor(context, round); !why.empty()) {
            return Result::finding(why);
        }
        const DorvelnixAddDevice addDevice = context.plugin.addDevice();
        std::atomic<bool> raised{false};
        std::atomic<int> raising{0};
        std::atomic<std::uint64_t> readsWhileRaising{0};
        std::atomic<int> readersLeft{0};
        for (int thread = 0; thread < threads; ++thread) {
            readersLeft.fetch_add(roleOf(thread) == TimeoutPort::Role::Reads ? 1 : 0);
        }
        // Half the threads use a record the calling thread made before the
        // round's threads started; the other half make their own.
        context.tell(roundText(round) + ": addDevice on the calling thread for half the threads");
        for (int thread = 0; thread < threads; ++thread) {
            made[static_cast<std::size_t>(thread)] = thread % 2 == 0 ? addDevice() : nullptr;
        }
        const std::string done =
            roundText(round) + ": " + std::to_string(threads) +
            " threads released together, each on a record and port of its own: readPin in modes 1, 2, 0 "
            "and 5, 12 entries a thread, and in modes 11 and 22 on threads 1 and 5 for as long as the "
            "others read";
        context.tell(done);
        crowd.round(kFreshThreads, [&](int thread) {
            const auto t = static_cast<std::size_t>(thread);
            DeviceRecord *record = made[t] != nullptr ? made[t] : addDevice();
            TimeoutPort &port = ports[t];
            port = {};
            port.role = roleOf(thread);
            port.raised = &raised;
            port.raising = &raising;
            port.readsWhileRaising = &readsWhileRaising;
            failedAt[t] = 0;
            if (record == nullptr) {
                failedAt[t] = -1;
                readersLeft.fetch_sub(port.role == TimeoutPort::Role::Reads ? 1 : 0);
                return;
            }
            record->portHandle = &port;
            record->portOps = &kTimeoutPortOps;
            char buffer[100];
            if (port.role == TimeoutPort::Role::Raises) {
                // Long waits for as long as entries read on other threads.
                for (int i = 0; i < kMostRaises && readersLeft.load() > 0 && !port.wrong; ++i) {
                    port.mode = kRaisingModes[i % 2];
                    record->readPin(record, buffer, port.mode);
                    failedAt[t] = port.wrong ? i + 1 : 0;
                }
                return;
            }
            for (int i = 0; i < kOperationsEach && !port.wrong; ++i) {
                port.raisedBefore = raised.load();
                port.mode = kReadingModes[(i + thread) % 4];
                record->readPin(record, buffer, port.mode);
                failedAt[t] = port.wrong ? i + 1 : 0;
            }
            readersLeft.fetch_sub(1);
        });
        for (const TimeoutPort &port : ports) {
            overlaps += port.raisesRead;
        }
        for (int thread = 0; thread < threads; ++thread) {
            const auto t = static_cast<std::size_t>(thread);
            const TimeoutPort &port = ports[t];
            if (failedAt[t] < 0) {
                return Result::finding(done + "\naddDevice on " + threadKind(thread) +
                                       " returned a null pointer");
            }
            if (!port.wrong) {
                continue;
            }
            const std::string got = std::to_string(port.got);
            const std::string want = port.wanted == 0 ? "60 or 999" : std::to_string(port.wanted);
            std::string why;
            if (port.role == TimeoutPort::Role::Raises) {
                why = ", its own long wait";
            } else if (port.raisedBefore) {
                why = ", begun after another thread's long wait had sent its start command";
            }
            const std::string of =
                port.role == TimeoutPort::Role::Reads ? " of " + std::to_string(kOperationsEach) : "";
            return Result::finding(done + "\non " + threadKind(thread) + ", operation " +
                                   std::to_string(failedAt[t]) + of + ", " + roleText(port.role, port.mode) +
                                   why + ": a read with time-out " + got + ", want " + want);
        }
    }
    return Result::passed();
}

}  // namespace dorvelnix::conformance
