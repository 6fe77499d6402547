// Faults that reach past the plug-in's own calls, all in readKey (the first
// operation of the scenario stepwise/read-key):
//   DORVELNIX_PROCESS_FAULT=1  hangs, having noted its process
//   DORVELNIX_PROCESS_FAULT=2  starts a process that hangs, then hangs too,
//                              both noted
//   DORVELNIX_PROCESS_FAULT=3  starts a process that stays, noted, and
//                              returns as it should (in the first readKey
//                              calls of a load: see kMostStarted)
//   DORVELNIX_PROCESS_FAULT=4  takes 10 GiB, and returns the byte 0 unless it
//                              got them all
//   DORVELNIX_PROCESS_FAULT=5  starts a process that stays out of reach as a
//                              daemon does (on POSIX: a session of its own,
//                              SIGHUP and SIGTERM ignored and blocked, a
//                              second fork whose middle it waits for), noted,
//                              and returns as it should
//   DORVELNIX_PROCESS_FAULT=6  as 5, then hangs, noted too
// A process is noted by its id, one line each, in the file the environment
// variable DORVELNIX_TEST_PID_FILE names. On Windows the process started is
// the program DORVELNIX_TEST_STAY_PROGRAM names, with the argument "hang".

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "broken_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

unsigned long thisProcess() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

void note(unsigned long process) {
    const char *file = std::getenv("DORVELNIX_TEST_PID_FILE");
    if (file == nullptr) {
        return;
    }
    if (std::FILE *out = std::fopen(file, "a")) {
        std::fprintf(out, "%lu\n", process);
        std::fclose(out);
    }
}

// Starts a process that never ends by itself; notes it.
void startStayingProcess() {
#if defined(_WIN32)
    const char *program = std::getenv("DORVELNIX_TEST_STAY_PROGRAM");
    if (program == nullptr) {
        return;
    }
    char commandLine[] = "stay hang";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process) != 0) {
        note(process.dwProcessId);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
#else
    const pid_t child = fork();
    if (child == 0) {
        dorvelnix::broken::hang();
    }
    note(static_cast<unsigned long>(child));
#endif
}

// A process the host cannot reach by its process group, its session or the
// signals a host ends processes with; its parent is gone. Notes it.
void startDetachedProcess() {
#if defined(_WIN32)
    startStayingProcess();
#else
    int told[2];
    if (pipe(told) != 0) {
        return;
    }
    const pid_t middle = fork();
    if (middle == 0) {
        // Only async-signal-safe calls: the host may have threads.
        setsid();
        signal(SIGHUP, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGHUP);
        sigaddset(&blocked, SIGTERM);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        const pid_t daemon = fork();
        if (daemon == 0) {
            close(told[0]);
            close(told[1]);
            for (;;) {
                pause();
            }
        }
        (void)!write(told[1], &daemon, sizeof daemon);
        _exit(0);
    }
    close(told[1]);
    pid_t daemon = -1;
    const bool read = middle > 0 && ::read(told[0], &daemon, sizeof daemon) == sizeof daemon;
    close(told[0]);
    if (middle > 0) {
        waitpid(middle, nullptr, 0);
    }
    if (read && daemon > 0) {
        note(static_cast<unsigned long>(daemon));
    }
#endif
}

bool tookTenGibibytes() {
    constexpr std::uint64_t kWanted = std::uint64_t{10} << 30;
    constexpr std::size_t kChunk = std::size_t{64} << 20;
    std::vector<void *> taken;
    taken.reserve(kWanted / kChunk);
    bool all = true;
    for (std::uint64_t got = 0; got < kWanted; got += kChunk) {
        void *chunk = std::malloc(kChunk);
        if (chunk == nullptr) {
            all = false;
            break;
        }
        taken.push_back(chunk);
    }
    for (void *chunk : taken) {
        std::free(chunk);
    }
    return all;
}

// The processes faults 3 and 5 start in one load of the library: a default
// check calls readKey hundreds of thousands of times (an entry of 100 000
// keys on a small stack among them), and a process for each call would fill
// the system's process table for every other program on the machine.
constexpr int kMostStarted = 16;
std::atomic<int> started{0};

bool startsOneMore() { return started.fetch_add(1, std::memory_order_relaxed) < kMostStarted; }

char readKey(DeviceRecord *record) {
    switch (DORVELNIX_PROCESS_FAULT) {
        case 1:
            note(thisProcess());
            dorvelnix::broken::hang();
        case 2:
            startStayingProcess();
            note(thisProcess());
            dorvelnix::broken::hang();
        case 3:
            if (startsOneMore()) {
                startStayingProcess();
            }
            break;
        case 5:
            if (startsOneMore()) {
                startDetachedProcess();
            }
            break;
        case 6:
            startDetachedProcess();
            note(thisProcess());
            dorvelnix::broken::hang();
        default:
            if (!tookTenGibibytes()) {
                return 0;
            }
            break;
    }
    return dorvelnix::keypad::readKey(record);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readKey = readKey; });
}
