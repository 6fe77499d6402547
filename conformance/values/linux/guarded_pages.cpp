/*
 * Maps three pages without access and opens only the middle one, so the first byte beyond either
 * edge of it faults.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "conformance/values/guarded_pages.h"

namespace dorvelnix::conformance::values {

GuardedPage::GuardedPage() {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t size = page > 0 ? static_cast<std::size_t>(page) : 4096;
    void *mapping = mmap(nullptr, 3 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        why_ = std::string("no pages to place the buffer in: ") + std::strerror(errno);
        return;
    }
    // Kept before mprotect can fail: the early return still leaves a constructed object, whose
    // destructor then unmaps all three pages although bytes_ is null.
    mapping_ = mapping;
    mappingSize_ = 3 * size;
    char *middle = static_cast<char *>(mapping) + size;
    if (mprotect(middle, size, PROT_READ | PROT_WRITE) != 0) {
        why_ = std::string("the buffer's page cannot be made writable: ") + std::strerror(errno);
        return;
    }
    bytes_ = middle;
    size_ = size;
}

GuardedPage::~GuardedPage() {
    if (mapping_ != nullptr) {
        munmap(mapping_, mappingSize_);
    }
}

}  // namespace dorvelnix::conformance::values
