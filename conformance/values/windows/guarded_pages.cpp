/*
 * Commits three inaccessible pages in one allocation and makes only the middle one writable, which
 * leaves a faulting page on either side.
 */
#include <windows.h>

#include "conformance/values/guarded_pages.h"

namespace dorvelnix::conformance::values {

GuardedPage::GuardedPage() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t size = system.dwPageSize;
    void *mapping = VirtualAlloc(nullptr, 3 * size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    if (mapping == nullptr) {
        why_ = "no pages to place the buffer in: error " + std::to_string(GetLastError());
        return;
    }
    mapping_ = mapping;
    mappingSize_ = 3 * size;
    char *middle = static_cast<char *>(mapping) + size;
    DWORD before = 0;
    if (VirtualProtect(middle, size, PAGE_READWRITE, &before) == 0) {
        why_ = "the buffer's page cannot be made writable: error " + std::to_string(GetLastError());
        return;
    }
    bytes_ = middle;
    size_ = size;
}

GuardedPage::~GuardedPage() {
    if (mapping_ != nullptr) {
        // MEM_RELEASE takes size 0 and the base address VirtualAlloc returned, hence mapping_ and
        // not bytes_, which is one page further on.
        VirtualFree(mapping_, 0, MEM_RELEASE);
    }
}

}  // namespace dorvelnix::conformance::values
