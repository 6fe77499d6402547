#include "conformance/observers/linux/next.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dorvelnix::observers::next {

void *lookUp(const char *name) {
#if defined(DORVELNIX_OBSERVERS_SANITIZED)
    // The sanitizer's runtime lives in the program too: its interceptor of
    // `name` gave way to the wrapper and goes on under its own name.
    char interceptor[128] = "__interceptor_";
    std::strncat(interceptor, name, sizeof interceptor - std::strlen(interceptor) - 1);
    if (void *intercepting = dlsym(RTLD_DEFAULT, interceptor)) {
        return intercepting;
    }
#endif
    void *found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        // A wrapper with nothing behind it cannot do its caller's work.
        std::fprintf(stderr, "dorvelnix observers: no %s to forward to\n", name);
        std::abort();
    }
    return found;
}

}  // namespace dorvelnix::observers::next
