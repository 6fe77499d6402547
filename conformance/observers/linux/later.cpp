// Handlers registered to run later, once the library may be gone: at the
// process's exit (on_exit, or __cxa_atexit for no library or another one;
// those of the library's own objects run when it is unloaded), at a fork
// (__register_atfork likewise) and at the end of a thread
// (__cxa_thread_atexit_impl, whose destructor runs long after the call that
// registered it, and keeps the library loaded until then).

#include <string>

#include "conformance/observers/linux/attribution.h"
#include "conformance/observers/linux/image.h"
#include "conformance/observers/linux/next.h"

namespace {

using dorvelnix::observers::Row;
using dorvelnix::observers::interposed::noteFor;
using dorvelnix::observers::next::Next;

// A handler the library's unloading does not take back: registered for no
// library, or for another one than the library. One registered for this
// program itself is the checker's own (a static of the checker's first used
// on one of its threads while the library loads on another), never the
// library's.
extern "C" void *__dso_handle __attribute__((visibility("hidden")));
bool outlivesTheLibrary(void *library) {
    return library != &__dso_handle && !dorvelnix::observers::image::inLibrary(library);
}

std::string runsAtExit() { return " (a handler that runs at exit, after the library is gone)"; }
std::string runsAtFork() { return " (handlers that run at every fork, after the library is gone)"; }
std::string runsAtThreadEnd() {
    return " (a destructor that runs when the thread ends, after the call that registered it)";
}

}  // namespace

extern "C" {

int observedOnExit(void (*handler)(int, void *), void *argument) __asm__("on_exit");
int observedOnExit(void (*handler)(int, void *), void *argument) {
    static Next<int (*)(void (*)(int, void *), void *)> next{"on_exit"};
    noteFor(Row::ProcessState, "on_exit", __builtin_return_address(0), runsAtExit);
    return next.get()(handler, argument);
}

int observedCxaAtexit(void (*handler)(void *), void *argument, void *library) __asm__("__cxa_atexit");
int observedCxaAtexit(void (*handler)(void *), void *argument, void *library) {
    static Next<int (*)(void (*)(void *), void *, void *)> next{"__cxa_atexit"};
    if (dorvelnix::observers::watch::on() && outlivesTheLibrary(library)) {
        noteFor(Row::ProcessState, "__cxa_atexit", __builtin_return_address(0), runsAtExit);
    }
    return next.get()(handler, argument, library);
}

int observedRegisterAtfork(void (*prepare)(), void (*parent)(), void (*child)(),
                           void *library) __asm__("__register_atfork");
int observedRegisterAtfork(void (*prepare)(), void (*parent)(), void (*child)(), void *library) {
    static Next<int (*)(void (*)(), void (*)(), void (*)(), void *)> next{"__register_atfork"};
    if (dorvelnix::observers::watch::on() && outlivesTheLibrary(library)) {
        noteFor(Row::ProcessState, "__register_atfork", __builtin_return_address(0), runsAtFork);
    }
    return next.get()(prepare, parent, child, library);
}

int observedCxaThreadAtexitImpl(void (*destructor)(void *), void *object,
                                void *library) __asm__("__cxa_thread_atexit_impl");
int observedCxaThreadAtexitImpl(void (*destructor)(void *), void *object, void *library) {
    static Next<int (*)(void (*)(void *), void *, void *)> next{"__cxa_thread_atexit_impl"};
    noteFor(Row::ProcessState, "__cxa_thread_atexit_impl", __builtin_return_address(0), runsAtThreadEnd);
    return next.get()(destructor, object, library);
}

}  // extern "C"
