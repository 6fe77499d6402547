#include "conformance/observers/call_stack.h"

namespace dorvelnix::observers::call_stack {
namespace {

// Left alone below the painting function's own locals: its frame and the
// red zone below the stack pointer a leaf function may use.
constexpr std::size_t kOwnFrame = 512;

#if defined(__clang__) || defined(__GNUC__)
#define DORVELNIX_STACK_WORK __attribute__((noinline, no_sanitize("address")))
#else
#define DORVELNIX_STACK_WORK
#endif

std::uintptr_t wordBelow(const volatile void *local) {
    return (reinterpret_cast<std::uintptr_t>(local) - kOwnFrame) & ~(sizeof(std::uintptr_t) - 1);
}

// From the top down, so that a stack the system grows page by page
// (behind a guard page) is committed in turn.
DORVELNIX_STACK_WORK void paint(std::uintptr_t low, std::uintptr_t high) {
    for (auto *word = reinterpret_cast<volatile std::uintptr_t *>(high);
         word > reinterpret_cast<volatile std::uintptr_t *>(low);) {
        *--word = kPaint;
    }
}

}  // namespace

DORVELNIX_STACK_WORK Painted paintBelowCaller() {
    volatile char here = 0;
    const std::uintptr_t high = wordBelow(&here);
    const std::uintptr_t usable = lowestUsable();
    if (usable == 0 || high <= usable) {
        return {};
    }
    const std::uintptr_t low = high - usable > kSearched ? high - kSearched : usable;
    paint(low, high);
    return {low, high};
}

DORVELNIX_STACK_WORK void callBelow(void (*function)(void *), void *context) {
    // Never written: the call's frames start below it.
    char gap[kGap];
    asm volatile("" : : "r"(gap) : "memory");
    function(context);
    asm volatile("" : : "r"(gap) : "memory");
}

DORVELNIX_STACK_WORK std::uintptr_t lowestWritten(const Painted &painted) {
    auto *word = reinterpret_cast<volatile const std::uintptr_t *>(painted.low);
    const auto *end = reinterpret_cast<volatile const std::uintptr_t *>(painted.high);
    while (word < end && *word == kPaint) {
        ++word;
    }
    return reinterpret_cast<std::uintptr_t>(word);
}

Painted &current() {
    thread_local Painted painted;
    return painted;
}

DORVELNIX_STACK_WORK void repaintBelowCaller(const Painted &painted) {
    volatile char here = 0;
    const std::uintptr_t high = wordBelow(&here);
    if (painted.low < high && high <= painted.high) {
        paint(painted.low, high);
    }
}

void hostBelow(void (*function)(void *), void *context) {
    const Painted painted = current();
    if (!painted) {
        function(context);
        return;
    }
    callBelow(function, context);
    repaintBelowCaller(painted);
}

}  // namespace dorvelnix::observers::call_stack
