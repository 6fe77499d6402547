#include "cli/report.h"

#include <cstdio>

#include "support/interruption.h"

namespace dorvelnix::host {

int report(const Failure &failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "dorvelnix-host: %s\n", failure.message.c_str());
    // Whatever failed after an interruption failed because of it.
    const int signal = interruptingSignal();
    return signal != 0 ? exitCodeForSignal(signal) : failure.code;
}

}  // namespace dorvelnix::host
