// The state of the calling thread and of the process that a plug-in could
// leave changed: taken before and after each call from the host (loading,
// addDevice, an operation, unloading) and before loading and after
// unloading, and compared. A difference is noted for the row
// library/thread-state or library/process-state, with what changed, from
// what to what, and in which call.
//
// What each platform can read is its own (linux/state.cpp,
// windows/state.cpp); the comparing is here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/observers/watch.h"

namespace dorvelnix::observers::state {

// One fact of the state, as text; `name` lives as long as the program.
struct Fact {
    const char *name;
    std::string value;
};
using Facts = std::vector<Fact>;

// Which facts of the process are judged: all that no other thread of the
// host changes meanwhile, with the mappings of files for an operation. Not
// the count of threads: one the plug-in started ends at its own pace, so
// the count says nothing for certain (library/no-threads judges starting
// one). Loader is the loader's call, loading or unloading: what a library's
// runtime sets up for the library's life at one and takes down at the other
// (a vectored handler of its threads library) is judged once it is gone.
enum class Span { Call, Loader, Operation, WholeLife };

// The platform's part.
Facts ofThread();
Facts ofProcess(Span span);
// Right after the library was loaded, with the process to itself: what it
// does to a thread the host starts and ends (`moment` names the loading).
void probeLoaded(const char *moment);

// What both platforms tell alike: a number as "0x1f80", and the thread's
// floating-point control state.
std::string hex(std::uintptr_t value);
std::string floatingPoint();

// Taken before a call from the host, on its thread, with the call not yet
// marked as the library's.
struct Taken {
    bool taken = false;
    Facts thread;
    Facts process;  // empty unless no other call of the host's ran at its start
    std::uint64_t ticket = 0;
};

Taken before(watch::Doing doing);
// Whether the call has had the process to itself so far: no other call of
// the host's ran meanwhile.
bool alone(const Taken &taken);
// After the call, its mark taken off again: notes what changed. `moment`
// names the call ("readPin", "while loading").
void after(const Taken &taken, watch::Doing doing, const char *moment);

// Before the library is loaded, and after it was unloaded: what it left
// changed once gone.
void libraryLoading();
void libraryUnloaded();

// Forgets everything (a new observation).
void clear();

}  // namespace dorvelnix::observers::state
