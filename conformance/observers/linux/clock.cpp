// The clocks a plug-in reads, answered from the port's clock while it runs
// (conformance/port/port_clock.h): the wall clock and every clock that
// measures elapsed time move only when the host's port says time has
// passed. The clocks of processor time are left alone: waiting in the port
// uses none. Calls that are not the plug-in's always get the real clocks.
//
// What this cannot see: a plug-in that reads the clock without calling the
// C library through its dynamic references (a clock read through the vDSO
// it looked up itself, the clock_gettime system call made raw, the
// processor's time-stamp counter, a C library linked into the plug-in).

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <limits>

#include "conformance/observers/linux/attribution.h"
#include "conformance/observers/linux/next.h"
#include "conformance/port/port_clock.h"

namespace {

using dorvelnix::conformance::port_clock::reading;
using dorvelnix::conformance::port_clock::running;
using dorvelnix::observers::interposed::forPlugin;
using dorvelnix::observers::next::Next;

constexpr std::int64_t kNanoseconds = 1'000'000'000;
constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();

Next<int (*)(clockid_t, timespec *)> realClockGettime{"clock_gettime"};

// Whether `clock` counts elapsed time (and so follows the port's clock).
bool elapsedTime(clockid_t clock) {
    switch (clock) {
        case CLOCK_REALTIME:
        case CLOCK_MONOTONIC:
        case CLOCK_MONOTONIC_RAW:
        case CLOCK_REALTIME_COARSE:
        case CLOCK_MONOTONIC_COARSE:
        case CLOCK_BOOTTIME:
        case CLOCK_TAI:
            return true;
        default:
            return false;
    }
}

// Where each clock stood when the plug-in first read it: the port's clock
// counts on from there.
constexpr int kClocks = 16;
struct Base {
    std::atomic<std::int64_t> at{kUnset};
};
Base bases[kClocks];

std::int64_t realNanoseconds(clockid_t clock) {
    timespec now{};
    realClockGettime.get()(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanoseconds + now.tv_nsec;
}

// The time `clock` shows on the port's clock, in nanoseconds.
std::int64_t portNanoseconds(clockid_t clock) {
    std::atomic<std::int64_t> &base = bases[static_cast<unsigned>(clock) % kClocks].at;
    std::int64_t start = base.load();
    if (start == kUnset) {
        const std::int64_t real = realNanoseconds(clock);
        if (base.compare_exchange_strong(start, real)) {
            start = real;
        }
    }
    return start + reading();
}

bool portClockFor(const void *caller) { return running() && forPlugin(caller); }

template <typename Seconds, typename Fraction>
void split(std::int64_t nanoseconds, std::int64_t per, Seconds &seconds, Fraction &fraction) {
    seconds = static_cast<Seconds>(nanoseconds / kNanoseconds);
    fraction = static_cast<Fraction>(nanoseconds % kNanoseconds / per);
}

#if defined(__i386__)
// The C library's 64-bit time of 32-bit programs (built with
// _TIME_BITS=64): a 64-bit count of seconds, then the nanoseconds (or
// microseconds) with their padding.
struct Timespec64 {
    std::int64_t seconds;
    std::int32_t nanoseconds;
    std::int32_t padding;
};
struct Timeval64 {
    std::int64_t seconds;
    std::int64_t microseconds;
};
#endif

}  // namespace

extern "C" {

int observedClockGettime(clockid_t clock, timespec *now) __asm__("clock_gettime");
int observedClockGettime(clockid_t clock, timespec *now) {
    if (now != nullptr && elapsedTime(clock) && portClockFor(__builtin_return_address(0))) {
        split(portNanoseconds(clock), 1, now->tv_sec, now->tv_nsec);
        return 0;
    }
    return realClockGettime.get()(clock, now);
}

int observedGettimeofday(timeval *now, void *zone) __asm__("gettimeofday");
int observedGettimeofday(timeval *now, void *zone) {
    static Next<int (*)(timeval *, void *)> next{"gettimeofday"};
    if (now != nullptr && portClockFor(__builtin_return_address(0))) {
        split(portNanoseconds(CLOCK_REALTIME), 1000, now->tv_sec, now->tv_usec);
        if (zone != nullptr) {
            next.get()(nullptr, zone);
        }
        return 0;
    }
    return next.get()(now, zone);
}

time_t observedTime(time_t *now) __asm__("time");
time_t observedTime(time_t *now) {
    static Next<time_t (*)(time_t *)> next{"time"};
    if (portClockFor(__builtin_return_address(0))) {
        const auto seconds = static_cast<time_t>(portNanoseconds(CLOCK_REALTIME) / kNanoseconds);
        if (now != nullptr) {
            *now = seconds;
        }
        return seconds;
    }
    return next.get()(now);
}

int observedTimespecGet(timespec *now, int base) __asm__("timespec_get");
int observedTimespecGet(timespec *now, int base) {
    static Next<int (*)(timespec *, int)> next{"timespec_get"};
    if (now != nullptr && base == TIME_UTC && portClockFor(__builtin_return_address(0))) {
        split(portNanoseconds(CLOCK_REALTIME), 1, now->tv_sec, now->tv_nsec);
        return base;
    }
    return next.get()(now, base);
}

#if defined(__i386__)
int observedClockGettime64(clockid_t clock, Timespec64 *now) __asm__("__clock_gettime64");
int observedClockGettime64(clockid_t clock, Timespec64 *now) {
    static Next<int (*)(clockid_t, Timespec64 *)> next{"__clock_gettime64"};
    if (now != nullptr && elapsedTime(clock) && portClockFor(__builtin_return_address(0))) {
        split(portNanoseconds(clock), 1, now->seconds, now->nanoseconds);
        now->padding = 0;
        return 0;
    }
    return next.get()(clock, now);
}

int observedGettimeofday64(Timeval64 *now, void *zone) __asm__("__gettimeofday64");
int observedGettimeofday64(Timeval64 *now, void *zone) {
    static Next<int (*)(Timeval64 *, void *)> next{"__gettimeofday64"};
    if (now != nullptr && portClockFor(__builtin_return_address(0))) {
        split(portNanoseconds(CLOCK_REALTIME), 1000, now->seconds, now->microseconds);
        if (zone != nullptr) {
            next.get()(nullptr, zone);
        }
        return 0;
    }
    return next.get()(now, zone);
}

std::int64_t observedTime64(std::int64_t *now) __asm__("__time64");
std::int64_t observedTime64(std::int64_t *now) {
    static Next<std::int64_t (*)(std::int64_t *)> next{"__time64"};
    if (portClockFor(__builtin_return_address(0))) {
        const std::int64_t seconds = portNanoseconds(CLOCK_REALTIME) / kNanoseconds;
        if (now != nullptr) {
            *now = seconds;
        }
        return seconds;
    }
    return next.get()(now);
}

int observedTimespecGet64(Timespec64 *now, int base) __asm__("__timespec_get64");
int observedTimespecGet64(Timespec64 *now, int base) {
    static Next<int (*)(Timespec64 *, int)> next{"__timespec_get64"};
    if (now != nullptr && base == TIME_UTC && portClockFor(__builtin_return_address(0))) {
        split(portNanoseconds(CLOCK_REALTIME), 1, now->seconds, now->nanoseconds);
        now->padding = 0;
        return base;
    }
    return next.get()(now, base);
}
#endif

}  // extern "C"
