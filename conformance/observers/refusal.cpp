/*
 * Numbers the library's allocations from the last arming on and refuses the one whose number was
 * armed.
 */
#include "conformance/observers/refusal.h"

#include <atomic>

namespace dorvelnix::observers::refusal {
namespace {

std::atomic<std::uint32_t> armed{0};
std::atomic<std::uint32_t> counted{0};

}  // namespace

void refuseAt(std::uint32_t nth) {
    armed.store(0);
    counted.store(0);
    armed.store(nth);
}

std::uint32_t asked() { return counted.load(); }

bool refuseNow() {
    const std::uint32_t nth = armed.load(std::memory_order_relaxed);
    // Each concurrent caller gets its own number; with 3 armed, the third is refused.
    const std::uint32_t now = counted.fetch_add(1, std::memory_order_relaxed) + 1;
    return nth != 0 && now == nth;
}

}  // namespace dorvelnix::observers::refusal
