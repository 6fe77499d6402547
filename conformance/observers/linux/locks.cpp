// Locks: mutexes, read-write locks, spin locks, C11 mutexes and file locks.
// Only the library's own calls count: the C library's internal locking never
// comes through these names, and a library the plug-in calls may lock for
// its own reasons.

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "conformance/observers/linux/attribution.h"
#include "conformance/observers/linux/next.h"

namespace {

using dorvelnix::observers::Row;
using dorvelnix::observers::interposed::pluginCalled;
using dorvelnix::observers::next::Next;
namespace activity = dorvelnix::observers::activity;

// Notes a lock call made by the library and then lets it go ahead: the wrappers below take over
// the C library's lock names through their asm labels, so a call by one of those names lands here
// first. A wrapper takes its own return address, passes it on for pluginCalled to judge, and
// forwards the arguments unchanged to the function its static Next gives. The note comes before
// the forwarded call, so an attempt that blocks, times out or fails is noted as well. The result
// goes back untouched, whoever called.
void noteLock(const char *function, const void *caller) {
    if (pluginCalled(caller)) {
        activity::note(Row::Locks, function, "()");
    }
}

// A lock function taking one object: the wrapper is the same but for types.
template <typename Lock>
int lockOne(Next<int (*)(Lock *)> &next, const char *function, const void *caller, Lock *lock) {
    // Noted before the call below, which may block for as long as another thread holds the lock.
    noteLock(function, caller);
    return next.get()(lock);
}

}  // namespace

extern "C" {

// The asm label makes the symbol `pthread_mutex_lock`, whatever the C++ name is. It stands on a
// declaration of its own because GCC takes no such label on a function definition.
int observedMutexLock(pthread_mutex_t *mutex) __asm__("pthread_mutex_lock");
int observedMutexLock(pthread_mutex_t *mutex) {
    // One Next for this wrapper, kept across calls. The name must be the one in the asm label, and
    // the pointer type must be the real signature, since the call is made through it.
    static Next<int (*)(pthread_mutex_t *)> next{"pthread_mutex_lock"};
    // The return address has to be taken here: inside lockOne it could be an address in this
    // wrapper, and the caller would be judged wrongly.
    return lockOne(next, "pthread_mutex_lock", __builtin_return_address(0), mutex);
}

int observedMutexTrylock(pthread_mutex_t *mutex) __asm__("pthread_mutex_trylock");
int observedMutexTrylock(pthread_mutex_t *mutex) {
    static Next<int (*)(pthread_mutex_t *)> next{"pthread_mutex_trylock"};
    // An attempt that ends in EBUSY is noted too, as the result is not known yet when the note is
    // made.
    return lockOne(next, "pthread_mutex_trylock", __builtin_return_address(0), mutex);
}

int observedMutexTimedlock(pthread_mutex_t *mutex, const timespec *until) __asm__("pthread_mutex_timedlock");
int observedMutexTimedlock(pthread_mutex_t *mutex, const timespec *until) {
    static Next<int (*)(pthread_mutex_t *, const timespec *)> next{"pthread_mutex_timedlock"};
    // Two arguments do not fit lockOne, so the note and the call are written out. `until` is an
    // absolute time, so the time spent on the note does not lengthen the wait.
    noteLock("pthread_mutex_timedlock", __builtin_return_address(0));
    return next.get()(mutex, until);
}

int observedMutexClocklock(pthread_mutex_t *mutex, clockid_t clock,
                           const timespec *until) __asm__("pthread_mutex_clocklock");
int observedMutexClocklock(pthread_mutex_t *mutex, clockid_t clock, const timespec *until) {
    static Next<int (*)(pthread_mutex_t *, clockid_t, const timespec *)> next{"pthread_mutex_clocklock"};
    // `clock` says which clock `until` is measured by; the two are passed on together and play no
    // part in the note.
    noteLock("pthread_mutex_clocklock", __builtin_return_address(0));
    return next.get()(mutex, clock, until);
}

int observedRwlockRdlock(pthread_rwlock_t *lock) __asm__("pthread_rwlock_rdlock");
int observedRwlockRdlock(pthread_rwlock_t *lock) {
    static Next<int (*)(pthread_rwlock_t *)> next{"pthread_rwlock_rdlock"};
    // A shared lock counts the same as an exclusive one; just the noted name tells them apart.
    return lockOne(next, "pthread_rwlock_rdlock", __builtin_return_address(0), lock);
}

int observedRwlockWrlock(pthread_rwlock_t *lock) __asm__("pthread_rwlock_wrlock");
int observedRwlockWrlock(pthread_rwlock_t *lock) {
    static Next<int (*)(pthread_rwlock_t *)> next{"pthread_rwlock_wrlock"};
    return lockOne(next, "pthread_rwlock_wrlock", __builtin_return_address(0), lock);
}

int observedRwlockTryrdlock(pthread_rwlock_t *lock) __asm__("pthread_rwlock_tryrdlock");
int observedRwlockTryrdlock(pthread_rwlock_t *lock) {
    static Next<int (*)(pthread_rwlock_t *)> next{"pthread_rwlock_tryrdlock"};
    return lockOne(next, "pthread_rwlock_tryrdlock", __builtin_return_address(0), lock);
}

int observedRwlockTrywrlock(pthread_rwlock_t *lock) __asm__("pthread_rwlock_trywrlock");
int observedRwlockTrywrlock(pthread_rwlock_t *lock) {
    static Next<int (*)(pthread_rwlock_t *)> next{"pthread_rwlock_trywrlock"};
    return lockOne(next, "pthread_rwlock_trywrlock", __builtin_return_address(0), lock);
}

int observedRwlockTimedrdlock(pthread_rwlock_t *lock,
                              const timespec *until) __asm__("pthread_rwlock_timedrdlock");
int observedRwlockTimedrdlock(pthread_rwlock_t *lock, const timespec *until) {
    static Next<int (*)(pthread_rwlock_t *, const timespec *)> next{"pthread_rwlock_timedrdlock"};
    noteLock("pthread_rwlock_timedrdlock", __builtin_return_address(0));
    return next.get()(lock, until);
}

int observedRwlockTimedwrlock(pthread_rwlock_t *lock,
                              const timespec *until) __asm__("pthread_rwlock_timedwrlock");
int observedRwlockTimedwrlock(pthread_rwlock_t *lock, const timespec *until) {
    static Next<int (*)(pthread_rwlock_t *, const timespec *)> next{"pthread_rwlock_timedwrlock"};
    noteLock("pthread_rwlock_timedwrlock", __builtin_return_address(0));
    return next.get()(lock, until);
}

int observedSpinLock(pthread_spinlock_t *lock) __asm__("pthread_spin_lock");
int observedSpinLock(pthread_spinlock_t *lock) {
    static Next<int (*)(pthread_spinlock_t *)> next{"pthread_spin_lock"};
    // In glibc pthread_spinlock_t is a volatile int, so Lock is deduced with the volatile, and
    // Next's pointer type has to carry it as well.
    return lockOne(next, "pthread_spin_lock", __builtin_return_address(0), lock);
}

int observedSpinTrylock(pthread_spinlock_t *lock) __asm__("pthread_spin_trylock");
int observedSpinTrylock(pthread_spinlock_t *lock) {
    static Next<int (*)(pthread_spinlock_t *)> next{"pthread_spin_trylock"};
    return lockOne(next, "pthread_spin_trylock", __builtin_return_address(0), lock);
}

int observedMtxLock(mtx_t *mutex) __asm__("mtx_lock");
int observedMtxLock(mtx_t *mutex) {
    static Next<int (*)(mtx_t *)> next{"mtx_lock"};
    // C11 functions answer with thrd_success and its kin, not with an errno number; lockOne can
    // serve both because it never reads the result.
    return lockOne(next, "mtx_lock", __builtin_return_address(0), mutex);
}

int observedMtxTrylock(mtx_t *mutex) __asm__("mtx_trylock");
int observedMtxTrylock(mtx_t *mutex) {
    static Next<int (*)(mtx_t *)> next{"mtx_trylock"};
    return lockOne(next, "mtx_trylock", __builtin_return_address(0), mutex);
}

int observedMtxTimedlock(mtx_t *mutex, const timespec *until) __asm__("mtx_timedlock");
int observedMtxTimedlock(mtx_t *mutex, const timespec *until) {
    static Next<int (*)(mtx_t *, const timespec *)> next{"mtx_timedlock"};
    noteLock("mtx_timedlock", __builtin_return_address(0));
    return next.get()(mutex, until);
}

int observedFlock(int descriptor, int operation) __asm__("flock");
int observedFlock(int descriptor, int operation) {
    static Next<int (*)(int, int)> next{"flock"};
    // `operation` is not looked at, so an unlock passes here as well: LOCK_EX followed by LOCK_UN
    // from the library reaches noteLock twice.
    noteLock("flock", __builtin_return_address(0));
    return next.get()(descriptor, operation);
}

int observedLockf(int descriptor, int command, off_t length) __asm__("lockf");
int observedLockf(int descriptor, int command, off_t length) {
    static Next<int (*)(int, int, off_t)> next{"lockf"};
    // As with flock, `command` is not told apart: F_ULOCK and F_TEST are noted just as F_LOCK is.
    noteLock("lockf", __builtin_return_address(0));
    return next.get()(descriptor, command, length);
}

}  // extern "C"
