/*
 * Holds the switch, off at start, and one task for each thread, which begins nameless and doing
 * Nothing.
 */
#include "conformance/observers/watch.h"

namespace dorvelnix::observers::watch {

std::atomic<bool> active{false};

ThreadTask &task() {
    static thread_local ThreadTask current;
    return current;
}

const char *moment() {
    const char *name = task().name;
    return name != nullptr ? name : "outside any call from the host";
}

}  // namespace dorvelnix::observers::watch
