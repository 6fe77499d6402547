// Linux: the C library's count of the bytes its allocator has handed out
// (under a sanitizer, the sanitizer's own), the entries of /proc/self/fd and
// of /proc/self/task.
#include <dirent.h>
#include <malloc.h>

#include "conformance/long_life/gauges.h"

#if defined(DORVELNIX_LONG_LIFE_SANITIZED)
#include <sanitizer/allocator_interface.h>
#endif

namespace dorvelnix::long_life {
namespace {

// Entries of a folder but "." and "..", and the descriptor that reads it.
std::uint64_t entriesOf(const char *folder, bool ownDescriptor) {
    DIR *listing = opendir(folder);
    if (listing == nullptr) {
        return 0;
    }
    std::uint64_t count = 0;
    while (const dirent *entry = readdir(listing)) {
        const char *name = entry->d_name;
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
            ++count;
        }
    }
    closedir(listing);
    return ownDescriptor && count > 0 ? count - 1 : count;
}

std::uint64_t memoryInUse() {
#if defined(DORVELNIX_LONG_LIFE_SANITIZED)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace

std::uint64_t threadCount() { return entriesOf("/proc/self/task", false); }

Gauges readGauges() {
    Gauges gauges;
    gauges.handles = entriesOf("/proc/self/fd", true);
    gauges.threads = threadCount();
    gauges.memoryBytes = memoryInUse();
    return gauges;
}

}  // namespace dorvelnix::long_life
