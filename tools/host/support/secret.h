// Handling of entry characters, which are secret: they are shown as '*'
// unless the person asked for them, and wiped from memory after use.
#pragma once

#include <cstddef>
#include <string>

namespace dorvelnix::host {

// Whether entry characters show: only when the person asked (--reveal).
enum class Reveal { Masked, Shown };

// Overwrites `size` bytes at `bytes` with zeros, in a way the compiler may not
// drop even when the memory is never read again.
void secureWipe(void *bytes, std::size_t size);
void secureWipe(std::string &text);

// Clears a container of secret values element by element, then empties it.
template <typename Container>
void secureWipeAll(Container &container) {
    if (!container.empty()) {
        secureWipe(container.data(), container.size() * sizeof(*container.data()));
    }
    container.clear();
}

}  // namespace dorvelnix::host
