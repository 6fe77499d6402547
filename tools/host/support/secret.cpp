#include "host/support/secret.h"

namespace dorvelnix::host {

void secureWipe(void *bytes, std::size_t size) {
    // Stores through a volatile pointer are observable behaviour: the
    // compiler must perform every one of them.
    volatile unsigned char *cursor = static_cast<volatile unsigned char *>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        cursor[i] = 0;
    }
}

void secureWipe(std::string &text) {
    secureWipe(text.data(), text.size());
    text.clear();
}

}  // namespace dorvelnix::host
