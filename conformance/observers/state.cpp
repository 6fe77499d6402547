#include "conformance/observers/state.h"

#include <atomic>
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

Span spanOf(watch::Doing doing) { return doing == watch::Doing::Operation ? Span::Operation : Span::Call; }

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
