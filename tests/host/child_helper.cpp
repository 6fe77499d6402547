// A child for the child-process tests: does what its arguments say, set up
// to end at once on a crash as check's children are.
//   child_helper echo ARG...    prints each argument on a line of its own
//   child_helper exit N         exits with status N
//   child_helper crash          dereferences a null pointer
//   child_helper hang           never ends
//   child_helper report N MS    prints a line every MS milliseconds, N
//                               times, then exits
//   child_helper orphan         starts a child of its own that never ends and
//                               holds the standard output, then exits
//   child_helper allocate MIB   takes MIB MiB of memory; prints whether it got them
//   child_helper lend PID       lends its standard output to a holder beyond
//                               the reach of what ends its leftovers (on
//                               Windows process PID, outside its job; on Linux
//                               a child in a session of its own, which ends
//                               by itself within a minute), prints "lent N"
//                               (N the handle in PID, or the child's id), exits

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/process/child_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

[[noreturn]] void hang() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// A process that outlives this one, with this one's standard output.
void startOrphan() {
#if defined(_WIN32)
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t commandLine[] = L"child_helper hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(self, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) !=
        0) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
#else
    if (fork() == 0) {
        hang();
    }
#endif
}

// What "lent N" names: the holder's handle, or the holder's process id (0:
// none).
unsigned long long lendOutput(const char *to) {
#if defined(_WIN32)
    HANDLE holder = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(std::strtoul(to, nullptr, 10)));
    HANDLE lent = nullptr;
    if (holder != nullptr) {
        DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), holder, &lent, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        CloseHandle(holder);
    }
    return reinterpret_cast<std::uintptr_t>(lent);
#else
    (void)to;
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(0);
    }
    return child > 0 ? static_cast<unsigned long long>(child) : 0;
#endif
}

}  // namespace

int main(int argc, char **argv) {
    dorvelnix::host::endAtOnceOnCrash();
    if (argc < 2) {
        return 2;
    }
    if (std::strcmp(argv[1], "echo") == 0) {
        for (int i = 2; i < argc; ++i) {
            std::printf("%s\n", argv[i]);
        }
        return 0;
    }
    if (std::strcmp(argv[1], "exit") == 0 && argc > 2) {
        std::printf("exiting\n");
        return std::atoi(argv[2]);
    }
    if (std::strcmp(argv[1], "crash") == 0) {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (std::strcmp(argv[1], "hang") == 0) {
        hang();
    }
    if (std::strcmp(argv[1], "report") == 0 && argc > 3) {
        for (int i = 0; i < std::atoi(argv[2]); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
            std::printf("report %d\n", i);
            std::fflush(stdout);
        }
        return 0;
    }
    if (std::strcmp(argv[1], "orphan") == 0) {
        std::fflush(stdout);
        startOrphan();
        std::printf("parent done\n");
        return 0;
    }
    if (std::strcmp(argv[1], "lend") == 0 && argc > 2) {
        std::fflush(stdout);
        std::printf("lent %llu\n", lendOutput(argv[2]));
        return 0;
    }
    if (std::strcmp(argv[1], "allocate") == 0 && argc > 2) {
        const std::size_t bytes = static_cast<std::size_t>(std::atol(argv[2])) << 20;
        void *memory = std::malloc(bytes);
        std::printf("%s\n", memory != nullptr ? "allocated" : "refused");
        std::free(memory);
        return 0;
    }
    return 2;
}
