// The function a wrapper forwards to: the next definition of its name after
// the program's own, as the loader would have bound the caller without the
// wrapper (the C library's, or a sanitizer's interceptor in front of it).
// Looked up at the first call and kept.
#pragma once

#include <atomic>

namespace dorvelnix::observers::next {

// The next definition of `name`, or nullptr.
void *lookUp(const char *name);

template <typename Function>
class Next {
public:
    constexpr explicit Next(const char *name) : name_(name) {}

    Function get() {
        Function function = function_.load(std::memory_order_acquire);
        if (function == nullptr) {
            function = reinterpret_cast<Function>(lookUp(name_));
            function_.store(function, std::memory_order_release);
        }
        return function;
    }

private:
    const char *name_;
    std::atomic<Function> function_{nullptr};
};

}  // namespace dorvelnix::observers::next
