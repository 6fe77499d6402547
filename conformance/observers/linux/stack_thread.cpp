// The measuring thread on Linux: a thread of its own with a stack of
// kThreadStack bytes, which it paints from just below its own frame down to
// the stack's end (a page short of it) before it runs the work, and scans
// upwards afterwards.
#include <pthread.h>

#include <cstdint>
#include <cstring>

#include "conformance/observers/call_stack.h"
#include "conformance/observers/stack_use.h"

namespace dorvelnix::observers::stack {
namespace {

using call_stack::kPaint;
// Left alone below the painting's start, for the painting's own frame.
constexpr std::size_t kOwnFrame = 512;
constexpr std::size_t kMargin = 4096;

struct Run {
    const std::function<void()> *work;
    std::size_t used = 0;
    bool measured = false;
};

// Paints [low, high) and says where it ends; neither instrumented nor
// inlined, so that nothing of the work's stack is written by it after.
__attribute__((noinline, no_sanitize("address"))) void paint(std::uintptr_t *low, std::uintptr_t *high) {
    for (volatile std::uintptr_t *word = low; word < high; ++word) {
        *word = kPaint;
    }
}

__attribute__((noinline, no_sanitize("address"))) std::uintptr_t *lowestWritten(std::uintptr_t *low,
                                                                                std::uintptr_t *high) {
    volatile std::uintptr_t *word = low;
    while (word < high && *word == kPaint) {
        ++word;
    }
    return const_cast<std::uintptr_t *>(word);
}

void *measuring(void *argument) {
    Run &run = *static_cast<Run *>(argument);
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return nullptr;
    }
    void *bottom = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &bottom, &size);
    pthread_attr_destroy(&attributes);
    char here = 0;
    auto *low = reinterpret_cast<std::uintptr_t *>(reinterpret_cast<std::uintptr_t>(bottom) + kMargin);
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
    return nullptr;
}

}  // namespace

std::optional<std::size_t> measure(const std::function<void()> &work, std::string &why) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStack);
    Run run{&work};
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, measuring, &run);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        why = std::string("no thread could be started: ") + std::strerror(failed);
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    if (!run.measured) {
        why = "the thread's stack could not be found";
        return std::nullopt;
    }
    return run.used;
}

}  // namespace dorvelnix::observers::stack
