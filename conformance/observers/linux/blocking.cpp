// Waiting: sleeping, waiting on descriptors with a time-out, on condition
// variables, semaphores, signals, threads and children. Judged by what was
// called, never by how long it took; a call that cannot wait (a poll with a
// zero time-out, a waitpid with WNOHANG) is not noted.

#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/wait.h>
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

std::string none() { return "()"; }
// Wide enough for each caller's type, unsigned seconds as well as signed values: poll's -1 reads
// "(-1)".
std::string number(long long value) { return "(" + std::to_string(value) + ")"; }

// Null is a value of its own: ppoll, pselect and sigtimedwait take it as a wait without limit.
// Both fields are printed apart, so one and a half seconds reads "(1 s 500000000 ns)".
std::string duration(const timespec *time) {
    if (time == nullptr) {
        return "(no time-out)";
    }
    return "(" + std::to_string(time->tv_sec) + " s " + std::to_string(time->tv_nsec) + " ns)";
}

std::string duration(const timeval *time) {
    if (time == nullptr) {
        return "(no time-out)";
    }
    return "(" + std::to_string(time->tv_sec) + " s " + std::to_string(time->tv_usec) + " us)";
}

// Null is not zero: without a time-out the call may wait for good, so it must be noted. Only a
// time-out given as 0 s and 0 ns makes the call a mere look.
bool zero(const timespec *time) { return time != nullptr && time->tv_sec == 0 && time->tv_nsec == 0; }
bool zero(const timeval *time) { return time != nullptr && time->tv_sec == 0 && time->tv_usec == 0; }

}  // namespace

extern "C" {

// --- Sleeping ---

unsigned observedSleep(unsigned seconds) __asm__("sleep");
// The assembler label on the declaration makes this function the symbol sleep, while its C++ name
// keeps it from clashing with the one unistd.h declares. The label needs that declaration of its
// own, since GCC takes none on a definition. The other wrappers here are built the same way.
unsigned observedSleep(unsigned seconds) {
    // The string picks the function to go on to, so it must be the label's name, and the pointer
    // type must repeat its signature: nothing checks the two against each other.
    static Next<unsigned (*)(unsigned)> next{"sleep"};
    // The return address is taken here and not inside the lambda, where it would point into
    // noteFor(). The note comes before the call, so a wait that does not end is noted too.
    noteFor(Row::Blocking, "sleep", __builtin_return_address(0), [&] { return number(seconds); });
    return next.get()(seconds);
}

int observedUsleep(useconds_t microseconds) __asm__("usleep");
int observedUsleep(useconds_t microseconds) {
    static Next<int (*)(useconds_t)> next{"usleep"};
    noteFor(Row::Blocking, "usleep", __builtin_return_address(0), [&] { return number(microseconds); });
    // Nothing runs after the real call, so its result and errno reach the caller as it left them.
    return next.get()(microseconds);
}

int observedNanosleep(const timespec *wanted, timespec *left) __asm__("nanosleep");
int observedNanosleep(const timespec *wanted, timespec *left) {
    static Next<int (*)(const timespec *, timespec *)> next{"nanosleep"};
    noteFor(Row::Blocking, "nanosleep", __builtin_return_address(0), [&] { return duration(wanted); });
    // `left` goes through untouched: when a signal cuts the sleep short, the real function writes
    // the remaining time straight into the caller's memory.
    return next.get()(wanted, left);
}

int observedClockNanosleep(clockid_t clock, int flags, const timespec *wanted,
                           timespec *left) __asm__("clock_nanosleep");
int observedClockNanosleep(clockid_t clock, int flags, const timespec *wanted, timespec *left) {
    static Next<int (*)(clockid_t, int, const timespec *, timespec *)> next{"clock_nanosleep"};
    // With TIMER_ABSTIME in flags, `wanted` is a point on the clock, so the seconds noted can be a
    // deadline and not a length.
    noteFor(Row::Blocking, "clock_nanosleep", __builtin_return_address(0), [&] { return duration(wanted); });
    return next.get()(clock, flags, wanted, left);
}

int observedThrdSleep(const timespec *wanted, timespec *left) __asm__("thrd_sleep");
// The C11 functions have symbols of their own, and what libc calls inside itself need not pass
// through a wrapper, so nanosleep's would not be sure to see this one.
int observedThrdSleep(const timespec *wanted, timespec *left) {
    static Next<int (*)(const timespec *, timespec *)> next{"thrd_sleep"};
    noteFor(Row::Blocking, "thrd_sleep", __builtin_return_address(0), [&] { return duration(wanted); });
    return next.get()(wanted, left);
}

int observedPause() __asm__("pause");
int observedPause() {
    static Next<int (*)()> next{"pause"};
    noteFor(Row::Blocking, "pause", __builtin_return_address(0), none);
    return next.get()();
}

// --- Descriptors ---

int observedPoll(pollfd *descriptors, nfds_t count, int timeout) __asm__("poll");
int observedPoll(pollfd *descriptors, nfds_t count, int timeout) {
    static Next<int (*)(pollfd *, nfds_t, int)> next{"poll"};
    // 0 makes poll return at once. A positive value is milliseconds, a negative one waits without
    // limit, so both are noted.
    if (timeout != 0) {
        noteFor(Row::Blocking, "poll", __builtin_return_address(0), [&] { return number(timeout); });
    }
    return next.get()(descriptors, count, timeout);
}

int observedPollChk(pollfd *descriptors, nfds_t count, int timeout, size_t length) __asm__("__poll_chk");
// The form glibc's headers call in place of poll when built with _FORTIFY_SOURCE; a wrapper for
// poll alone would miss such calls. `length` is the size of the array in bytes, which the real
// function holds against `count`, so it must be passed on.
int observedPollChk(pollfd *descriptors, nfds_t count, int timeout, size_t length) {
    static Next<int (*)(pollfd *, nfds_t, int, size_t)> next{"__poll_chk"};
    if (timeout != 0) {
        // Named poll, as in the caller's source, so both ways in give the same note.
        noteFor(Row::Blocking, "poll", __builtin_return_address(0), [&] { return number(timeout); });
    }
    return next.get()(descriptors, count, timeout, length);
}

int observedPpoll(pollfd *descriptors, nfds_t count, const timespec *timeout,
                  const sigset_t *mask) __asm__("ppoll");
int observedPpoll(pollfd *descriptors, nfds_t count, const timespec *timeout, const sigset_t *mask) {
    static Next<int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *)> next{"ppoll"};
    if (!zero(timeout)) {
        noteFor(Row::Blocking, "ppoll", __builtin_return_address(0), [&] { return duration(timeout); });
    }
    return next.get()(descriptors, count, timeout, mask);
}

int observedSelect(int count, fd_set *readable, fd_set *writable, fd_set *failed,
                   timeval *timeout) __asm__("select");
int observedSelect(int count, fd_set *readable, fd_set *writable, fd_set *failed, timeval *timeout) {
    static Next<int (*)(int, fd_set *, fd_set *, fd_set *, timeval *)> next{"select"};
    // Has to look before the real call: on Linux select may write the time not slept back into
    // `timeout`, and a used-up one would then read as zero.
    if (!zero(timeout)) {
        noteFor(Row::Blocking, "select", __builtin_return_address(0), [&] { return duration(timeout); });
    }
    return next.get()(count, readable, writable, failed, timeout);
}

int observedPselect(int count, fd_set *readable, fd_set *writable, fd_set *failed, const timespec *timeout,
                    const sigset_t *mask) __asm__("pselect");
int observedPselect(int count, fd_set *readable, fd_set *writable, fd_set *failed, const timespec *timeout,
                    const sigset_t *mask) {
    static Next<int (*)(int, fd_set *, fd_set *, fd_set *, const timespec *, const sigset_t *)> next{
        "pselect"};
    if (!zero(timeout)) {
        noteFor(Row::Blocking, "pselect", __builtin_return_address(0), [&] { return duration(timeout); });
    }
    return next.get()(count, readable, writable, failed, timeout, mask);
}

int observedEpollWait(int epoll, epoll_event *events, int most, int timeout) __asm__("epoll_wait");
int observedEpollWait(int epoll, epoll_event *events, int most, int timeout) {
    static Next<int (*)(int, epoll_event *, int, int)> next{"epoll_wait"};
    if (timeout != 0) {
        noteFor(Row::Blocking, "epoll_wait", __builtin_return_address(0), [&] { return number(timeout); });
    }
    return next.get()(epoll, events, most, timeout);
}

int observedEpollPwait(int epoll, epoll_event *events, int most, int timeout,
                       const sigset_t *mask) __asm__("epoll_pwait");
int observedEpollPwait(int epoll, epoll_event *events, int most, int timeout, const sigset_t *mask) {
    static Next<int (*)(int, epoll_event *, int, int, const sigset_t *)> next{"epoll_pwait"};
    if (timeout != 0) {
        noteFor(Row::Blocking, "epoll_pwait", __builtin_return_address(0), [&] { return number(timeout); });
    }
    return next.get()(epoll, events, most, timeout, mask);
}

// --- Condition variables and semaphores ---

int observedCondWait(pthread_cond_t *condition, pthread_mutex_t *mutex) __asm__("pthread_cond_wait");
int observedCondWait(pthread_cond_t *condition, pthread_mutex_t *mutex) {
    static Next<int (*)(pthread_cond_t *, pthread_mutex_t *)> next{"pthread_cond_wait"};
    // Noted without a test, as nothing in the arguments can rule out a wait. The mutex is the
    // caller's, held on entry; the wrapper does not touch it.
    noteFor(Row::Blocking, "pthread_cond_wait", __builtin_return_address(0), none);
    return next.get()(condition, mutex);
}

int observedCondTimedwait(pthread_cond_t *condition, pthread_mutex_t *mutex,
                          const timespec *until) __asm__("pthread_cond_timedwait");
int observedCondTimedwait(pthread_cond_t *condition, pthread_mutex_t *mutex, const timespec *until) {
    static Next<int (*)(pthread_cond_t *, pthread_mutex_t *, const timespec *)> next{
        "pthread_cond_timedwait"};
    // `until` is a point in time, not a length, so printing it would not tell how long the wait
    // is.
    noteFor(Row::Blocking, "pthread_cond_timedwait", __builtin_return_address(0), none);
    return next.get()(condition, mutex, until);
}

int observedCondClockwait(pthread_cond_t *condition, pthread_mutex_t *mutex, clockid_t clock,
                          const timespec *until) __asm__("pthread_cond_clockwait");
// libstdc++ can come here for a std::condition_variable wait on the steady clock, so such a wait
// is seen under this name and not as pthread_cond_timedwait.
int observedCondClockwait(pthread_cond_t *condition, pthread_mutex_t *mutex, clockid_t clock,
                          const timespec *until) {
    static Next<int (*)(pthread_cond_t *, pthread_mutex_t *, clockid_t, const timespec *)> next{
        "pthread_cond_clockwait"};
    noteFor(Row::Blocking, "pthread_cond_clockwait", __builtin_return_address(0), none);
    return next.get()(condition, mutex, clock, until);
}

int observedCndWait(cnd_t *condition, mtx_t *mutex) __asm__("cnd_wait");
int observedCndWait(cnd_t *condition, mtx_t *mutex) {
    static Next<int (*)(cnd_t *, mtx_t *)> next{"cnd_wait"};
    noteFor(Row::Blocking, "cnd_wait", __builtin_return_address(0), none);
    return next.get()(condition, mutex);
}

int observedCndTimedwait(cnd_t *condition, mtx_t *mutex, const timespec *until) __asm__("cnd_timedwait");
int observedCndTimedwait(cnd_t *condition, mtx_t *mutex, const timespec *until) {
    static Next<int (*)(cnd_t *, mtx_t *, const timespec *)> next{"cnd_timedwait"};
    noteFor(Row::Blocking, "cnd_timedwait", __builtin_return_address(0), none);
    return next.get()(condition, mutex, until);
}

int observedSemWait(sem_t *semaphore) __asm__("sem_wait");
int observedSemWait(sem_t *semaphore) {
    static Next<int (*)(sem_t *)> next{"sem_wait"};
    // Noted even when the count is above zero and the call returns at once: the count can change
    // between a test here and the real call.
    noteFor(Row::Blocking, "sem_wait", __builtin_return_address(0), none);
    return next.get()(semaphore);
}

int observedSemTimedwait(sem_t *semaphore, const timespec *until) __asm__("sem_timedwait");
int observedSemTimedwait(sem_t *semaphore, const timespec *until) {
    static Next<int (*)(sem_t *, const timespec *)> next{"sem_timedwait"};
    noteFor(Row::Blocking, "sem_timedwait", __builtin_return_address(0), none);
    return next.get()(semaphore, until);
}

int observedSemClockwait(sem_t *semaphore, clockid_t clock, const timespec *until) __asm__("sem_clockwait");
int observedSemClockwait(sem_t *semaphore, clockid_t clock, const timespec *until) {
    static Next<int (*)(sem_t *, clockid_t, const timespec *)> next{"sem_clockwait"};
    noteFor(Row::Blocking, "sem_clockwait", __builtin_return_address(0), none);
    return next.get()(semaphore, clock, until);
}

// --- Threads, children and signals ---

int observedPthreadJoin(pthread_t thread, void **result) __asm__("pthread_join");
int observedPthreadJoin(pthread_t thread, void **result) {
    static Next<int (*)(pthread_t, void **)> next{"pthread_join"};
    // A std::thread join comes from libstdc++, whose address is not in the library; noteFor()
    // still counts it while the host has called into the library.
    noteFor(Row::Blocking, "pthread_join", __builtin_return_address(0), none);
    return next.get()(thread, result);
}

int observedThrdJoin(thrd_t thread, int *result) __asm__("thrd_join");
int observedThrdJoin(thrd_t thread, int *result) {
    static Next<int (*)(thrd_t, int *)> next{"thrd_join"};
    noteFor(Row::Blocking, "thrd_join", __builtin_return_address(0), none);
    return next.get()(thread, result);
}

pid_t observedWait(int *status) __asm__("wait");
pid_t observedWait(int *status) {
    static Next<pid_t (*)(int *)> next{"wait"};
    // wait takes no options, so unlike waitpid it has no way to ask without waiting.
    noteFor(Row::Blocking, "wait", __builtin_return_address(0), none);
    return next.get()(status);
}

pid_t observedWaitpid(pid_t child, int *status, int options) __asm__("waitpid");
pid_t observedWaitpid(pid_t child, int *status, int options) {
    static Next<pid_t (*)(pid_t, int *, int)> next{"waitpid"};
    // The options are bits, so WNOHANG is tested as one: WNOHANG | WUNTRACED is not noted,
    // WUNTRACED alone is. The number noted is the child asked for, with -1 for any child.
    if ((options & WNOHANG) == 0) {
        noteFor(Row::Blocking, "waitpid", __builtin_return_address(0), [&] { return number(child); });
    }
    return next.get()(child, status, options);
}

int observedWaitid(idtype_t type, id_t id, siginfo_t *information, int options) __asm__("waitid");
int observedWaitid(idtype_t type, id_t id, siginfo_t *information, int options) {
    static Next<int (*)(idtype_t, id_t, siginfo_t *, int)> next{"waitid"};
    // Here the options also name the events wanted, so they are not zero in a valid call: WEXITED
    // is noted, WEXITED | WNOHANG is not.
    if ((options & WNOHANG) == 0) {
        noteFor(Row::Blocking, "waitid", __builtin_return_address(0), none);
    }
    return next.get()(type, id, information, options);
}

int observedSigsuspend(const sigset_t *mask) __asm__("sigsuspend");
int observedSigsuspend(const sigset_t *mask) {
    static Next<int (*)(const sigset_t *)> next{"sigsuspend"};
    // The real function swaps the mask and waits in one step; setting it here beforehand would let
    // a signal slip in between.
    noteFor(Row::Blocking, "sigsuspend", __builtin_return_address(0), none);
    return next.get()(mask);
}

int observedSigwait(const sigset_t *set, int *signal) __asm__("sigwait");
int observedSigwait(const sigset_t *set, int *signal) {
    static Next<int (*)(const sigset_t *, int *)> next{"sigwait"};
    noteFor(Row::Blocking, "sigwait", __builtin_return_address(0), none);
    return next.get()(set, signal);
}

int observedSigwaitinfo(const sigset_t *set, siginfo_t *information) __asm__("sigwaitinfo");
int observedSigwaitinfo(const sigset_t *set, siginfo_t *information) {
    static Next<int (*)(const sigset_t *, siginfo_t *)> next{"sigwaitinfo"};
    noteFor(Row::Blocking, "sigwaitinfo", __builtin_return_address(0), none);
    return next.get()(set, information);
}

int observedSigtimedwait(const sigset_t *set, siginfo_t *information,
                         const timespec *timeout) __asm__("sigtimedwait");
int observedSigtimedwait(const sigset_t *set, siginfo_t *information, const timespec *timeout) {
    static Next<int (*)(const sigset_t *, siginfo_t *, const timespec *)> next{"sigtimedwait"};
    // A zero time-out only takes a signal already pending, or fails with EAGAIN at once. A null
    // one waits without limit on Linux, so it is noted.
    if (!zero(timeout)) {
        noteFor(Row::Blocking, "sigtimedwait", __builtin_return_address(0),
                [&] { return duration(timeout); });
    }
    return next.get()(set, information, timeout);
}

}  // extern "C"
