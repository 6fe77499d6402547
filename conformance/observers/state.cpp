#include "conformance/observers/state.h"

#include <atomic>
#include <cfenv>
#include <cstdio>
#include <mutex>

#include "conformance/observers/activity.h"
#include "conformance/observers/rows.h"
#include "conformance/observers/spin_lock.h"

namespace dorvelnix::observers::state {
namespace {

// Calls of the host's under way, and how many have started: a call saw the
// process to itself when it was the only one throughout.
std::atomic<unsigned> inside{0};
std::atomic<std::uint64_t> started{0};

SpinLock libraryLock;
Taken beforeLoading;

Span spanOf(watch::Doing doing) {
    switch (doing) {
        case watch::Doing::Operation:
            return Span::Operation;
        case watch::Doing::Loading:
        case watch::Doing::Unloading:
            return Span::Loader;
        default:
            return Span::Call;
    }
}

// Notes every fact of `now` that differs from `then`.
void compare(Row row, const Facts &then, const Facts &now, const char *moment) {
    for (const Fact &was : then) {
        for (const Fact &is : now) {
            if (is.name == was.name && is.value != was.value) {
                activity::note(row, is.name, " changed from " + was.value + " to " + is.value, moment);
            }
        }
    }
}

}  // namespace

std::string hex(std::uintptr_t value) {
    char text[2 + 2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The control bits of the x87 unit and of SSE: rounding, precision, the
// exceptions masked, flush-to-zero and denormals-are-zero. The flags that
// arithmetic raises are not state a caller keeps.
std::string floatingPoint() {
    std::string text = "rounding " + std::to_string(std::fegetround());
#if defined(__x86_64__) || defined(__i386__)
    std::uint16_t x87 = 0;
    __asm__ volatile("fnstcw %0" : "=m"(x87));
    text += ", x87 control " + hex(x87);
    // Every processor either width runs on has SSE, whether or not this
    // build uses it.
    std::uint32_t mxcsr = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    constexpr std::uint32_t kControlBits = 0xffc0;
    text += ", MXCSR control " + hex(mxcsr & kControlBits);
#endif
    return text;
}

Taken before(watch::Doing doing) {
    Taken taken;
    taken.taken = true;
    taken.ticket = ++started;
    const bool alone = ++inside == 1;
    taken.thread = ofThread();
    if (alone) {
        taken.process = ofProcess(spanOf(doing));
    }
    return taken;
}

bool alone(const Taken &taken) {
    return taken.taken && !taken.process.empty() && inside.load() == 1 && started.load() == taken.ticket;
}

void after(const Taken &taken, watch::Doing doing, const char *moment) {
    if (!taken.taken) {
        return;
    }
    compare(Row::ThreadState, taken.thread, ofThread(), moment);
    if (!taken.process.empty() && inside.load() == 1 && started.load() == taken.ticket) {
        const Facts now = ofProcess(spanOf(doing));
        // Another call may have started while this one was read.
        if (started.load() == taken.ticket) {
            compare(Row::ProcessState, taken.process, now, moment);
            if (doing == watch::Doing::Loading) {
                probeLoaded(moment);
            }
        }
    }
    --inside;
}

void libraryLoading() {
    Taken taken;
    taken.taken = true;
    taken.thread = ofThread();
    taken.process = ofProcess(Span::WholeLife);
    const std::lock_guard<SpinLock> hold(libraryLock);
    beforeLoading = std::move(taken);
}

void libraryUnloaded() {
    Taken then;
    {
        const std::lock_guard<SpinLock> hold(libraryLock);
        then = std::move(beforeLoading);
        beforeLoading = Taken{};
    }
    if (!then.taken) {
        return;
    }
    compare(Row::ThreadState, then.thread, ofThread(), "once unloaded");
    compare(Row::ProcessState, then.process, ofProcess(Span::WholeLife), "once unloaded");
}

void clear() {
    const std::lock_guard<SpinLock> hold(libraryLock);
    beforeLoading = Taken{};
}

}  // namespace dorvelnix::observers::state
