// The measuring thread on Windows: a thread of its own that reserves
// kThreadStack bytes of stack, which it paints from just below its own frame
// down to the reservation's end (a few pages short of it, for the guard
// pages) before it runs the work, and scans upwards afterwards. Painting
// downwards commits the pages one after another, as a deep call does.
#include <windows.h>

#include <cstdint>

#include "conformance/observers/call_stack.h"
#include "conformance/observers/stack_use.h"

namespace dorvelnix::observers::stack {
namespace {

using call_stack::kPaint;
constexpr std::size_t kOwnFrame = 512;
// Kept clear of the reservation's end, where the guard pages and the
// room the system keeps for a stack overflow lie.
constexpr std::size_t kMargin = 64 * 1024;

struct Run {
    const std::function<void()> *work;
    std::size_t used = 0;
    bool measured = false;
};

// From the top down, so that each page is committed in turn.
__attribute__((noinline)) void paint(std::uintptr_t *low, std::uintptr_t *high) {
    for (volatile std::uintptr_t *word = high; word > low;) {
        *--word = kPaint;
    }
}

__attribute__((noinline)) std::uintptr_t *lowestWritten(std::uintptr_t *low, std::uintptr_t *high) {
    volatile std::uintptr_t *word = low;
    while (word < high && *word == kPaint) {
        ++word;
    }
    return const_cast<std::uintptr_t *>(word);
}

DWORD WINAPI measuring(void *argument) {
    Run &run = *static_cast<Run *>(argument);
    char here = 0;
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(&here, &region, sizeof region) == 0) {
        return 0;
    }
    auto *low =
        reinterpret_cast<std::uintptr_t *>(reinterpret_cast<std::uintptr_t>(region.AllocationBase) + kMargin);
    auto *high = reinterpret_cast<std::uintptr_t *>((reinterpret_cast<std::uintptr_t>(&here) - kOwnFrame) &
                                                    ~(sizeof(std::uintptr_t) - 1));
    paint(low, high);
    (*run.work)();
    // From this frame down: what the work's calls took, the frames between
    // this one and the plug-in's included. A work that stayed within the
    // unpainted room below this frame counts as none.
    const std::uintptr_t lowest = reinterpret_cast<std::uintptr_t>(lowestWritten(low, high));
    run.used = lowest < reinterpret_cast<std::uintptr_t>(high)
                   ? static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(&here) - lowest)
                   : 0;
    run.measured = true;
    return 0;
}

}  // namespace

std::optional<std::size_t> measure(const std::function<void()> &work, std::string &why) {
    Run run{&work};
    HANDLE thread =
        CreateThread(nullptr, kThreadStack, measuring, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        why = "no thread could be started (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    if (!run.measured) {
        why = "the thread's stack could not be found";
        return std::nullopt;
    }
    return run.used;
}

}  // namespace dorvelnix::observers::stack
