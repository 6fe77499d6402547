// What a long run watches of its own process while one load of a plug-in
// lives through it: the memory in use, the handles open (descriptors on
// Linux) and the threads. One implementation per platform (linux/,
// windows/). Read it only between two operations, with nothing else of the
// process running.
#pragma once

#include <cstdint>

namespace dorvelnix::long_life {

struct Gauges {
    std::uint64_t memoryBytes = 0;  // taken from the allocator and not given back
    std::uint64_t handles = 0;
    std::uint64_t threads = 0;
};

Gauges readGauges();
// The threads alone, as readGauges counts them.
std::uint64_t threadCount();

}  // namespace dorvelnix::long_life
