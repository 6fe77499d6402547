// One page of memory with an inaccessible page on either side, so that a
// plug-in that reads or writes a byte before or after a buffer placed at
// either edge faults there and then. One implementation per platform
// (linux/guarded_pages.cpp, windows/guarded_pages.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace dorvelnix::conformance::values {

class GuardedPage {
public:
    GuardedPage();
    ~GuardedPage();
    GuardedPage(const GuardedPage &) = delete;
    GuardedPage &operator=(const GuardedPage &) = delete;

    // Null, with why() set, when the system gave no such memory.
    char *bytes() const { return bytes_; }
    std::size_t size() const { return size_; }
    const std::string &why() const { return why_; }

private:
    char *bytes_ = nullptr;  // the accessible page
    std::size_t size_ = 0;
    void *mapping_ = nullptr;  // all three pages
    std::size_t mappingSize_ = 0;
    std::string why_;
};

}  // namespace dorvelnix::conformance::values
