// The process-wide switch the wrappers of the C library's and the system's
// functions look at first, and what each thread is doing for the host. Off,
// a wrapper only forwards: that is its whole cost in a process that never
// observes.
#pragma once

#include <atomic>

namespace dorvelnix::observers::watch {

extern std::atomic<bool> active;

inline bool on() { return active.load(std::memory_order_relaxed); }

enum class Doing {
    Nothing,    // not inside any call from the host
    Loading,    // the host's call of the loader
    Operation,  // addDevice or a device operation
    Unloading,  // the host's call of the unloader
    Host,       // the host's own code, called back from one of those (a port operation)
};

// What this thread is doing for the host, and the name failure texts give
// it ("in readPin", "while loading").
struct ThreadTask {
    const char *name = nullptr;
    Doing doing = Doing::Nothing;
};

ThreadTask &task();

// The name a wrapper gives the moment of a call: the task's, or "outside
// any call from the host" (a thread the plug-in started, say).
const char *moment();

// Whether the host has called into the library on this thread and not been
// called back (so whatever runs now runs for the library).
inline bool forLibrary(const ThreadTask &current) {
    return current.doing == Doing::Loading || current.doing == Doing::Operation ||
           current.doing == Doing::Unloading;
}

}  // namespace dorvelnix::observers::watch
