// Linux: the thread's stack as the threads library tells it, a page short
// of its end.
#include <pthread.h>

#include "conformance/observers/call_stack.h"

namespace dorvelnix::observers::call_stack {

std::uintptr_t lowestUsable() {
    constexpr std::uintptr_t kMargin = 4096;
    thread_local std::uintptr_t lowest = 0;
    if (lowest == 0) {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
            return 0;
        }
        void *bottom = nullptr;
        std::size_t size = 0;
        pthread_attr_getstack(&attributes, &bottom, &size);
        pthread_attr_destroy(&attributes);
        lowest = reinterpret_cast<std::uintptr_t>(bottom) + kMargin;
    }
    return lowest;
}

}  // namespace dorvelnix::observers::call_stack
