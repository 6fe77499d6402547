// Faults in how an entry goes as time passes, chosen by DORVELNIX_TIME_FAULT:
// readPin gives up (as on a failed read) once its entry has lasted 20 s,
// though the port still lets it wait; readKey's time-out shrinks by the time
// its stepwise entry has lasted; the raised time-out lapses to 60 once the
// library has been left idle for 3 s. 0: the sound twin, which reads every
// clock in every operation and does nothing with what it reads.
//
// DORVELNIX_TIME_CLOCK chooses the clock a fault reads: 1 a fine one
// (clock_gettime; on Windows QueryPerformanceCounter), 2 a coarse one
// (time(), whole seconds; on Windows GetTickCount), 3 std::chrono's
// steady clock (through the C++ runtime, which reads one of those itself).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "broken_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/time.h>
#include <time.h>
#endif

namespace dorvelnix::broken {
namespace {

enum Fault { kSound = 0, kGivesUp = 1, kShrinkingReadKey = 2, kIdleLapses = 3 };
constexpr int kFault = DORVELNIX_TIME_FAULT;
#if defined(DORVELNIX_TIME_CLOCK)
constexpr int kClock = DORVELNIX_TIME_CLOCK;
#else
constexpr int kClock = 1;
#endif

constexpr std::int64_t kSecond = 1'000'000'000;

std::int64_t fineClock() {
#if defined(_WIN32)
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return count.QuadPart / frequency.QuadPart * kSecond +
           count.QuadPart % frequency.QuadPart * kSecond / frequency.QuadPart;
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kSecond + now.tv_nsec;
#endif
}

std::int64_t coarseClock() {
#if defined(_WIN32)
    return static_cast<std::int64_t>(GetTickCount()) * 1'000'000;
#else
    return static_cast<std::int64_t>(time(nullptr)) * kSecond;
#endif
}

std::int64_t chronoClock() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the sound twin reads, every clock there is, and throws away. On
// Windows not std::chrono's: the C++ runtime linked into the DLL for it
// brings a block of its own that outlives the library, a fault of another
// kind.
std::atomic<std::int64_t> ignored{0};
void readEveryClock() {
    std::int64_t sum = fineClock() + coarseClock();
#if defined(_WIN32)
    FILETIME file{};
    GetSystemTimeAsFileTime(&file);
    sum += static_cast<std::int64_t>(GetTickCount64()) + file.dwLowDateTime;
#else
    sum += chronoClock() + std::chrono::system_clock::now().time_since_epoch().count();
    timeval day{};
    gettimeofday(&day, nullptr);
    timespec wall{};
    timespec_get(&wall, TIME_UTC);
    sum += day.tv_usec + wall.tv_nsec;
#endif
    ignored.store(sum, std::memory_order_relaxed);
}

// The clock the fault reads; only that one is linked in.
std::int64_t now() {
    if constexpr (kClock == 2) {
        return coarseClock();
    } else if constexpr (kClock == 3) {
        return chronoClock();
    } else {
        return fineClock();
    }
}

// --- readPin gives up after 20 s: the port relay of one entry ---

constexpr std::int64_t kPatience = 20 * kSecond;

struct Entry {
    void *handle;
    const PortOps *ops;
    std::int64_t began;
};
Entry &entryOf(void *handle) { return *static_cast<Entry *>(handle); }

struct ImpatientPort {
    static std::int32_t DORVELNIX_CALL open(void *h, std::int32_t selector) {
        return entryOf(h).ops->open(entryOf(h).handle, selector);
    }
    static std::int32_t DORVELNIX_CALL close(void *h) { return entryOf(h).ops->close(entryOf(h).handle); }
    static std::int32_t DORVELNIX_CALL read(void *h, char *byte, std::int32_t count, std::int32_t timeout) {
        const std::int32_t got = entryOf(h).ops->read(entryOf(h).handle, byte, count, timeout);
        return now() - entryOf(h).began > kPatience ? 0 : got;
    }
    static std::int32_t DORVELNIX_CALL write(void *h, const char *bytes, std::int32_t count) {
        return entryOf(h).ops->write(entryOf(h).handle, bytes, count);
    }
    static std::int32_t DORVELNIX_CALL flush(void *h) { return entryOf(h).ops->flush(entryOf(h).handle); }
};
const PortOps kImpatientOps = {ImpatientPort::open, ImpatientPort::close, ImpatientPort::read,
                               ImpatientPort::write, ImpatientPort::flush};

std::int16_t impatientReadPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    Entry entry{record->portHandle, record->portOps, now()};
    return onShadow(record, &entry, &kImpatientOps, keypad::readPin, buffer, mode);
}

// --- readKey's time-out shrinks as its stepwise entry lasts ---

std::atomic<std::int64_t> stepwiseBegan{0};
constexpr std::int64_t kTimeoutUnit = kSecond / 10;

std::int32_t timedBegin1(DeviceRecord *record) {
    stepwiseBegan.store(now());
    return keypad::beginEntryMode1(record);
}
std::int32_t timedBegin2(DeviceRecord *record) {
    stepwiseBegan.store(now());
    return keypad::beginEntryMode2(record);
}

char shrinkingReadKey(DeviceRecord *record) {
    rewriteTimeout = [](const Relay &, std::int32_t timeout) {
        const std::int64_t left = timeout - (now() - stepwiseBegan.load()) / kTimeoutUnit;
        return static_cast<std::int32_t>(left < 1 ? 1 : left);
    };
    return throughRelay(record, keypad::readKey);
}

// --- the long wait lapses after 3 idle seconds ---

constexpr std::int64_t kIdleLimit = 3 * kSecond;
std::atomic<bool> longWait{false};
std::atomic<std::int64_t> lastUse{0};

std::int16_t lapsingReadPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    if (longWait.load() && now() - lastUse.load() > kIdleLimit) {
        longWait.store(false);
    }
    rewriteOpen = [](const Relay &relay, std::int32_t result) {
        if (result >= 0 && isLongWait(relay.mode)) {
            longWait.store(true);
        }
        return result;
    };
    rewriteTimeout = [](const Relay &, std::int32_t) -> std::int32_t { return longWait.load() ? 999 : 60; };
    const std::int16_t result = readPinThroughRelay(record, buffer, mode);
    lastUse.store(now());
    return result;
}

// --- the sound twin ---

std::int16_t soundReadPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    readEveryClock();
    const std::int16_t result = keypad::readPin(record, buffer, mode);
    readEveryClock();
    return result;
}
std::int32_t soundBegin1(DeviceRecord *record) {
    readEveryClock();
    return keypad::beginEntryMode1(record);
}
std::int32_t soundBegin2(DeviceRecord *record) {
    readEveryClock();
    return keypad::beginEntryMode2(record);
}
char soundReadKey(DeviceRecord *record) {
    readEveryClock();
    return keypad::readKey(record);
}
std::int32_t soundEndEntry(DeviceRecord *record) {
    readEveryClock();
    return keypad::endEntry(record);
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    return realRecordWith([](DeviceRecord &record) {
        switch (kFault) {
            case kGivesUp:
                record.readPin = impatientReadPin;
                break;
            case kShrinkingReadKey:
                record.beginEntryMode1 = timedBegin1;
                record.beginEntryMode2 = timedBegin2;
                record.readKey = shrinkingReadKey;
                break;
            case kIdleLapses:
                record.readPin = lapsingReadPin;
                break;
            default:
                record.readPin = soundReadPin;
                record.beginEntryMode1 = soundBegin1;
                record.beginEntryMode2 = soundBegin2;
                record.readKey = soundReadKey;
                record.endEntry = soundEndEntry;
                break;
        }
    });
}
