// Linux: the C library's mallinfo2 (or valgrind's own count), and VmRSS.

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "process_memory.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define DORVELNIX_HAVE_MEMCHECK 1
#endif

namespace dorvelnix::process_memory {
namespace {

// Heap in use: under valgrind its own count of the bytes the program holds
// (reachable or not), otherwise the C library's.
std::size_t heapInUse() {
#ifdef DORVELNIX_HAVE_MEMCHECK
    if (underValgrind()) {
        unsigned long leaked = 0, dubious = 0, reachable = 0, suppressed = 0;
        VALGRIND_DO_QUICK_LEAK_CHECK;
        VALGRIND_COUNT_LEAKS(leaked, dubious, reachable, suppressed);
        return leaked + dubious + reachable + suppressed;
    }
#endif
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

bool underValgrind() {
#ifdef DORVELNIX_HAVE_MEMCHECK
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

Memory measure() {
    long resident = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            resident = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return {heapInUse(), resident};
}

}  // namespace dorvelnix::process_memory
