// Windows: the clocks a plug-in reads through its import table, answered
// from the port's clock while it runs (conformance/port/port_clock.h). Each
// clock counts on from where it stood when the plug-in first read it, and
// moves only when the host's port says time has passed.
//
// What this cannot see: a clock read without the import table (the shared
// user data page read directly, the processor's time-stamp counter, a
// function looked up by ordinal).

#include <atomic>
#include <cstdint>
#include <ctime>
#include <limits>

#include "conformance/observers/windows/replacements.h"
#include "conformance/port/port_clock.h"

namespace dorvelnix::observers::replaced {
namespace {

namespace port_clock = conformance::port_clock;

constexpr std::int64_t kNanoseconds = 1'000'000'000;
constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();

// Where one clock stood at the plug-in's first reading, in its own units.
class Base {
public:
    template <typename Real>
    std::int64_t get(Real real) {
        std::int64_t start = at_.load();
        if (start == kUnset) {
            const std::int64_t now = real();
            if (at_.compare_exchange_strong(start, now)) {
                start = now;
            }
        }
        return start;
    }

private:
    std::atomic<std::int64_t> at_{kUnset};
};

// The clock's reading `per` nanoseconds to its unit, counted from `base`.
template <typename Real>
std::int64_t portReading(Base &base, std::int64_t per, Real real) {
    return base.get(real) + port_clock::reading() / per;
}

Slot tickCountSlot{"GetTickCount", Row::Blocking};  // never noted, as the other clocks
Base tickCountBase;
DWORD WINAPI observedGetTickCount() {
    const auto real = original<DWORD(WINAPI *)()>(tickCountSlot);
    if (!port_clock::running()) {
        return real();
    }
    return static_cast<DWORD>(portReading(tickCountBase, 1'000'000, [&] { return std::int64_t{real()}; }));
}

Slot tickCount64Slot{"GetTickCount64", Row::Blocking};
Base tickCount64Base;
ULONGLONG WINAPI observedGetTickCount64() {
    const auto real = original<ULONGLONG(WINAPI *)()>(tickCount64Slot);
    if (!port_clock::running()) {
        return real();
    }
    return static_cast<ULONGLONG>(
        portReading(tickCount64Base, 1'000'000, [&] { return static_cast<std::int64_t>(real()); }));
}

Slot timeGetTimeSlot{"timeGetTime", Row::Blocking};
Base timeGetTimeBase;
DWORD WINAPI observedTimeGetTime() {
    const auto real = original<DWORD(WINAPI *)()>(timeGetTimeSlot);
    if (!port_clock::running()) {
        return real();
    }
    return static_cast<DWORD>(portReading(timeGetTimeBase, 1'000'000, [&] { return std::int64_t{real()}; }));
}

Slot performanceCounterSlot{"QueryPerformanceCounter", Row::Blocking};
Base performanceCounterBase;
BOOL WINAPI observedQueryPerformanceCounter(LARGE_INTEGER *count) {
    const auto real = original<BOOL(WINAPI *)(LARGE_INTEGER *)>(performanceCounterSlot);
    LARGE_INTEGER frequency{};
    if (count == nullptr || !port_clock::running() || QueryPerformanceFrequency(&frequency) == 0 ||
        frequency.QuadPart <= 0) {
        return real(count);
    }
    const std::int64_t start = performanceCounterBase.get([&] {
        LARGE_INTEGER now{};
        real(&now);
        return static_cast<std::int64_t>(now.QuadPart);
    });
    // Whole seconds and the rest apart, so that nothing overflows.
    const std::int64_t elapsed = port_clock::reading();
    count->QuadPart = start + elapsed / kNanoseconds * frequency.QuadPart +
                      elapsed % kNanoseconds * frequency.QuadPart / kNanoseconds;
    return TRUE;
}

// FILETIME counts 100-nanosecond intervals.
void portFileTime(Base &base, void(WINAPI *real)(FILETIME *), FILETIME *now) {
    const std::int64_t intervals = portReading(base, 100, [&] {
        FILETIME start{};
        real(&start);
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(start.dwHighDateTime) << 32) |
                                         start.dwLowDateTime);
    });
    now->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(intervals) & 0xffffffffu);
    now->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(intervals) >> 32);
}

Slot systemTimeSlot{"GetSystemTimeAsFileTime", Row::Blocking};
Base systemTimeBase;
void WINAPI observedGetSystemTimeAsFileTime(FILETIME *now) {
    const auto real = original<void(WINAPI *)(FILETIME *)>(systemTimeSlot);
    if (now == nullptr || !port_clock::running()) {
        real(now);
        return;
    }
    portFileTime(systemTimeBase, real, now);
}

Slot preciseSystemTimeSlot{"GetSystemTimePreciseAsFileTime", Row::Blocking};
Base preciseSystemTimeBase;
void WINAPI observedGetSystemTimePreciseAsFileTime(FILETIME *now) {
    const auto real = original<void(WINAPI *)(FILETIME *)>(preciseSystemTimeSlot);
    if (now == nullptr || !port_clock::running()) {
        real(now);
        return;
    }
    portFileTime(preciseSystemTimeBase, real, now);
}

// The C runtime's time(): in seconds, 64 or 32 bits wide.
template <Slot &slot, typename Seconds>
struct RuntimeTime {
    static Base base;
    static Seconds __cdecl replacement(Seconds *now) {
        const auto real = original<Seconds(__cdecl *)(Seconds *)>(slot);
        if (!port_clock::running()) {
            return real(now);
        }
        const auto seconds = static_cast<Seconds>(
            portReading(base, kNanoseconds, [&] { return static_cast<std::int64_t>(real(nullptr)); }));
        if (now != nullptr) {
            *now = seconds;
        }
        return seconds;
    }
};
template <Slot &slot, typename Seconds>
Base RuntimeTime<slot, Seconds>::base;

Slot time64Slot{"_time64", Row::Blocking};
Slot time32Slot{"_time32", Row::Blocking};
Slot timeSlot{"time", Row::Blocking};

}  // namespace

std::vector<Replacement> clocks() {
    return {
        {&tickCountSlot, reinterpret_cast<void *>(&observedGetTickCount)},
        {&tickCount64Slot, reinterpret_cast<void *>(&observedGetTickCount64)},
        {&timeGetTimeSlot, reinterpret_cast<void *>(&observedTimeGetTime)},
        {&performanceCounterSlot, reinterpret_cast<void *>(&observedQueryPerformanceCounter)},
        {&systemTimeSlot, reinterpret_cast<void *>(&observedGetSystemTimeAsFileTime)},
        {&preciseSystemTimeSlot, reinterpret_cast<void *>(&observedGetSystemTimePreciseAsFileTime)},
        {&time64Slot, reinterpret_cast<void *>(&RuntimeTime<time64Slot, std::int64_t>::replacement)},
        {&time32Slot, reinterpret_cast<void *>(&RuntimeTime<time32Slot, std::int32_t>::replacement)},
        // msvcrt's time() is 32 bits wide on 32-bit Windows, 64 on 64-bit.
        {&timeSlot, reinterpret_cast<void *>(&RuntimeTime<timeSlot, std::intptr_t>::replacement)},
    };
}

}  // namespace dorvelnix::observers::replaced
