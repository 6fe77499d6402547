// Faults that leave the caller's thread or the process changed, chosen by
// DORVELNIX_STATE_FAULT. Each changes one thing and never changes it back:
//
//   1  readPin blocks SIGUSR1 on the caller's thread (POSIX)
//   2  readPin disables the thread's cancellation (POSIX)
//   3  readPin renames the thread (POSIX)
//   4  readPin lowers the thread's priority
//   5  readPin gives the thread a locale of its own (POSIX)
//   6  readPin rounds floating-point results upwards
//   7  loading sets flush-to-zero and denormals-are-zero (x86)
//   8  addDevice installs a handler for SIGUSR2 (POSIX)
//   9  readPin clears the process's dumpable flag (Linux)
//  10  readPin locks a page of its memory (POSIX)
//  11  readPin lowers the soft limit of open descriptors (POSIX)
//  12  loading sets the global locale's numbers to another locale
//  13  loading registers a handler run at exit with on_exit, which outlives
//      the library (glibc)
//  14  readPin constructs a thread-local object whose destructor runs when
//      the thread ends, after the library was unloaded (C++)
//  15  readPin changes the process's error mode (Windows)
//  16  addDevice installs a console control handler that swallows Ctrl-C
//      and leaves it (Windows)
//  17  addDevice adds a vectored exception handler and leaves it (Windows)
//  18  addDevice adds a global atom and leaves it (Windows)
//  19  loading adds a local atom and leaves it, and a second load that
//      finds it gives no record (Windows)
//  20  a TLS callback takes a block at each thread's start and keeps it
//      (Windows)
//  21  addDevice installs, through the system's own library, a vectored
//      exception handler that takes every exception, and leaves it until
//      the library is unloaded (Windows)
//
// 0 is the sound twin: its readPin makes every change above to the calling
// thread that it can undo without privileges, and locks and unlocks its
// page, undoing each before it returns; on Windows it also installs a
// console control handler and a vectored exception handler and adds a
// global and a local atom, and takes each back before it returns, and its
// TLS callback gives back at a thread's end the block it took at its start. (Process-wide state changed and
// restored by each call is no twin: calls on two threads at once restore
// each other's values.)

#include <cfenv>
#include <clocale>
#include <cstdint>
#include <cstdlib>

#include "broken_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

constexpr int kFault = DORVELNIX_STATE_FAULT;

#if defined(__x86_64__) || defined(__i386__)
constexpr std::uint32_t kFlushToZero = 0x8000;
constexpr std::uint32_t kDenormalsAreZero = 0x0040;

std::uint32_t mxcsr() {
    std::uint32_t value = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(value));
    return value;
}

void setMxcsr(std::uint32_t value) { __asm__ volatile("ldmxcsr %0" : : "m"(value)); }
#endif

#if !defined(_WIN32)
alignas(4096) char lockedPage[4096];

void usr2(int) {}

#if defined(__GLIBC__)
void atExit(int, void *) {}
#endif
#endif

#if defined(_WIN32)
constexpr wchar_t kGlobalAtom[] = L"dorvelnix-broken-global-atom";
constexpr wchar_t kLocalAtom[] = L"dorvelnix-broken-local-atom";
// Set at a load that found the atom a former load left.
bool refuses = false;

BOOL WINAPI swallowCtrlC(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

LONG WINAPI passException(EXCEPTION_POINTERS *) { return EXCEPTION_CONTINUE_SEARCH; }

LONG WINAPI takeEveryException(EXCEPTION_POINTERS *) { return EXCEPTION_CONTINUE_EXECUTION; }
// Taken away as the library is unloaded, so that no exception afterwards
// meets a handler that is gone.
void *everyException = nullptr;

// The block each thread's start took, in a TLS slot of its own; the twin
// also lists them, so that unloading gives back those of threads still
// running then (they see no thread end before it).
DWORD threadSlot = TLS_OUT_OF_INDEXES;
constexpr LONG kListed = 4096;
void *listed[kListed];
LONG listedCount = 0;

void NTAPI onThread(PVOID, DWORD reason, PVOID) {
    if (kFault == 21 && reason == DLL_PROCESS_DETACH && everyException != nullptr) {
        using Remove = ULONG(WINAPI *)(PVOID);
        if (const auto remove = reinterpret_cast<Remove>(reinterpret_cast<void *>(
                GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlRemoveVectoredExceptionHandler")))) {
            remove(everyException);
        }
    }
    if (kFault != 20 && kFault != 0) {
        return;
    }
    if (reason == DLL_PROCESS_ATTACH) {
        threadSlot = TlsAlloc();
    } else if (reason == DLL_THREAD_ATTACH && threadSlot != TLS_OUT_OF_INDEXES) {
        void *block = std::malloc(64);
        TlsSetValue(threadSlot, block);
        if (const LONG at = InterlockedIncrement(&listedCount) - 1; kFault == 0 && at < kListed) {
            listed[at] = block;
        }
    } else if (reason == DLL_THREAD_DETACH && threadSlot != TLS_OUT_OF_INDEXES && kFault == 0) {
        void *block = TlsGetValue(threadSlot);
        for (LONG i = 0; i < kListed && block != nullptr; ++i) {
            if (InterlockedCompareExchangePointer(&listed[i], nullptr, block) == block) {
                std::free(block);
                break;
            }
        }
    } else if (reason == DLL_PROCESS_DETACH && threadSlot != TLS_OUT_OF_INDEXES) {
        for (LONG i = 0; i < kListed && kFault == 0; ++i) {
            std::free(InterlockedExchangePointer(&listed[i], nullptr));
        }
        TlsFree(threadSlot);
    }
}
#endif

}  // namespace

#if defined(_WIN32)
// In the loader's list of TLS callbacks (the C runtime's start it, its end
// closes it).
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK dorvelnixBrokenOnThread =
    onThread;
#endif

namespace {

struct ThreadHolder {
    int value = 0;
    ~ThreadHolder() { value = 0; }
};

// A constructor that runs at load.
struct AtLoad {
    AtLoad() {
#if defined(__x86_64__) || defined(__i386__)
        if (kFault == 7) {
            setMxcsr(mxcsr() | kFlushToZero | kDenormalsAreZero);
        }
#endif
        if (kFault == 12) {
            std::setlocale(LC_NUMERIC, "C.UTF-8");
        }
#if defined(_WIN32)
        if (kFault == 19) {
            refuses = FindAtomW(kLocalAtom) != 0;
            if (!refuses) {
                AddAtomW(kLocalAtom);
            }
        }
#endif
#if defined(__GLIBC__)
        if (kFault == 13) {
            on_exit(atExit, nullptr);
        }
#endif
    }
} atLoad;

// One step lower, once a load: a step at every readPin would take a child
// that runs thousands of them to the lowest priority there is, where a busy
// machine all but stops it.
void lowerPriority() {
    static bool lowered = false;
    if (lowered) {
        return;
    }
    lowered = true;
#if defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + 1);
#endif
}

// The faults of readPin; 0 makes the sound twin's changes and undoes them.
std::int16_t DORVELNIX_CALL readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    const int rounding = std::fegetround();
    if (kFault == 6 || kFault == 0) {
        std::fesetround(FE_UPWARD);
    }
    if (kFault == 4) {
        lowerPriority();
    }
    if (kFault == 14) {
        static thread_local ThreadHolder holder;
        holder.value = 1;
    }
#if defined(_WIN32)
    if (kFault == 15) {
        SetErrorMode(GetErrorMode() ^ SEM_NOALIGNMENTFAULTEXCEPT);
    }
    void *handler = nullptr;
    ATOM globalAtom = 0;
    ATOM localAtom = 0;
    if (kFault == 0) {
        SetConsoleCtrlHandler(swallowCtrlC, TRUE);
        handler = AddVectoredExceptionHandler(1, passException);
        globalAtom = GlobalAddAtomW(kGlobalAtom);
        localAtom = AddAtomW(kLocalAtom);
    }
#else
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t mask;
    if (kFault == 1 || kFault == 0) {
        pthread_sigmask(SIG_BLOCK, &usr1, &mask);
    }
    int cancellation = 0;
    if (kFault == 2 || kFault == 0) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancellation);
    }
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (kFault == 3 || kFault == 0) {
        pthread_setname_np(pthread_self(), "plug-in");
    }
    locale_t own = nullptr;
    locale_t before = nullptr;
    if (kFault == 5 || kFault == 0) {
        own = newlocale(LC_ALL_MASK, "C", nullptr);
        before = uselocale(own);
    }
#if defined(__linux__)
    if (kFault == 9) {
        prctl(PR_SET_DUMPABLE, 0);
    }
#endif
    if (kFault == 10 || kFault == 0) {
        mlock(lockedPage, sizeof lockedPage);
    }
    if (kFault == 11) {
        rlimit lower{};
        getrlimit(RLIMIT_NOFILE, &lower);
        lower.rlim_cur = lower.rlim_cur > 64 ? lower.rlim_cur - 1 : lower.rlim_cur;
        setrlimit(RLIMIT_NOFILE, &lower);
    }
#endif

    const std::int16_t result = dorvelnix::keypad::readPin(record, buffer, mode);

    if (kFault == 0) {
        std::fesetround(rounding);
#if defined(_WIN32)
        SetConsoleCtrlHandler(swallowCtrlC, FALSE);
        RemoveVectoredExceptionHandler(handler);
        GlobalDeleteAtom(globalAtom);
        DeleteAtom(localAtom);
#else
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        pthread_setcancelstate(cancellation, nullptr);
        pthread_setname_np(pthread_self(), name);
        uselocale(before);
        freelocale(own);
        munlock(lockedPage, sizeof lockedPage);
#endif
    }
    return result;
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
#if defined(_WIN32)
    if (kFault == 16) {
        SetConsoleCtrlHandler(swallowCtrlC, TRUE);
    }
    if (kFault == 17) {
        AddVectoredExceptionHandler(1, passException);
    }
    if (kFault == 18) {
        GlobalAddAtomW(kGlobalAtom);
    }
    if (kFault == 21 && everyException == nullptr) {
        using Add = PVOID(WINAPI *)(ULONG, PVECTORED_EXCEPTION_HANDLER);
        if (const auto add = reinterpret_cast<Add>(reinterpret_cast<void *>(
                GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlAddVectoredExceptionHandler")))) {
            everyException = add(1, takeEveryException);
        }
    }
    if (refuses) {
        return nullptr;
    }
#else
    if (kFault == 8) {
        struct sigaction action {};
        action.sa_handler = usr2;
        sigaction(SIGUSR2, &action, nullptr);
    }
#endif
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
