// How much memory this process holds, as a host loop measures it between
// cycles: the bytes the C library's allocator has handed out and not had
// back, and the resident size.
#pragma once

#include <cstddef>

namespace dorvelnix::process_memory {

struct Memory {
    std::size_t heapInUse;  // bytes handed out by malloc, mapped chunks included
    long residentKiB;       // meaningless under valgrind, which runs in the process
};

Memory measure();

// Whether valgrind runs this process (it then counts the heap itself).
bool underValgrind();

}  // namespace dorvelnix::process_memory
