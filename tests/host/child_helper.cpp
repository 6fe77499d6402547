// A child for the child-process tests: does what its arguments say, set up
// to end at once on a crash as check's children are.
//   child_helper echo ARG...   prints each argument on a line of its own
//   child_helper exit N        exits with status N
//   child_helper crash         dereferences a null pointer
//   child_helper hang          never ends

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "check/child_process.h"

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
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    return 2;
}
