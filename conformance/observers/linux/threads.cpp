// Threads and timers: starting a thread, arming a timer or an alarm.

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "conformance/observers/linux/attribution.h"
#include "conformance/observers/linux/next.h"

namespace {

using dorvelnix::observers::Row;
using dorvelnix::observers::interposed::noteFor;
using dorvelnix::observers::next::Next;

// Stands in for a lambda where a call has only pointers to show.
std::string none() { return "()"; }

}  // namespace

extern "C" {

// The C++ name differs from the one in pthread.h, so the two declarations cannot clash, while the
// label gives the symbol the name callers link to. It needs this separate declaration, as GCC
// takes no label on a definition.
int observedPthreadCreate(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                          void *argument) __asm__("pthread_create");
int observedPthreadCreate(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                          void *argument) {
    // Static, so the first call constructs it and later ones reuse it. Calling pthread_create by
    // name instead would lead back here.
    static Next<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)> next{
        "pthread_create"};
    // The return address has to be taken in the wrapper itself, where it lies in the code that
    // called pthread_create; in a helper it would lie in this file.
    noteFor(Row::Threads, "pthread_create", __builtin_return_address(0), none);
    return next.get()(thread, attributes, start, argument);
}

int observedThrdCreate(thrd_t *thread, thrd_start_t start, void *argument) __asm__("thrd_create");
int observedThrdCreate(thrd_t *thread, thrd_start_t start, void *argument) {
    static Next<int (*)(thrd_t *, thrd_start_t, void *)> next{"thrd_create"};
    noteFor(Row::Threads, "thrd_create", __builtin_return_address(0), none);
    return next.get()(thread, start, argument);
}

int observedTimerCreate(clockid_t clock, sigevent *event, timer_t *timer) __asm__("timer_create");
int observedTimerCreate(clockid_t clock, sigevent *event, timer_t *timer) {
    static Next<int (*)(clockid_t, sigevent *, timer_t *)> next{"timer_create"};
    // The clock goes in as its number: CLOCK_MONOTONIC, 1 on Linux, gives "(1)".
    noteFor(Row::Threads, "timer_create", __builtin_return_address(0),
            [&] { return "(" + std::to_string(clock) + ")"; });
    return next.get()(clock, event, timer);
}

unsigned observedAlarm(unsigned seconds) __asm__("alarm");
unsigned observedAlarm(unsigned seconds) {
    static Next<unsigned (*)(unsigned)> next{"alarm"};
    // alarm(0), which cancels a pending alarm, comes through here too, as "(0)".
    noteFor(Row::Threads, "alarm", __builtin_return_address(0),
            [&] { return "(" + std::to_string(seconds) + ")"; });
    return next.get()(seconds);
}

useconds_t observedUalarm(useconds_t microseconds, useconds_t interval) __asm__("ualarm");
useconds_t observedUalarm(useconds_t microseconds, useconds_t interval) {
    static Next<useconds_t (*)(useconds_t, useconds_t)> next{"ualarm"};
    noteFor(Row::Threads, "ualarm", __builtin_return_address(0),
            [&] { return "(" + std::to_string(microseconds) + ", " + std::to_string(interval) + ")"; });
    return next.get()(microseconds, interval);
}

int observedSetitimer(int which, const itimerval *value, itimerval *old) __asm__("setitimer");
int observedSetitimer(int which, const itimerval *value, itimerval *old) {
    static Next<int (*)(int, const itimerval *, itimerval *)> next{"setitimer"};
    // Tells the timer's kind alone, "(0)" for ITIMER_REAL; value is passed on unread, so disarming
    // looks the same as arming.
    noteFor(Row::Threads, "setitimer", __builtin_return_address(0),
            [&] { return "(" + std::to_string(which) + ")"; });
    return next.get()(which, value, old);
}

}  // extern "C"
