// Linux: the keeper, a process of this tool's between it and each child it
// runs, which sees to it that nothing the child starts outlives it.
//
// The keeper is a subreaper: every process below it whose parent dies comes
// to it, whatever it does (a session of its own, a double fork, signals
// ignored or blocked). Once the child has ended, once this tool asks
// (SIGTERM), or once this tool dies (SIGTERM as its death signal, even when
// this tool was killed by SIGKILL), the keeper kills every process below it
// with SIGKILL, again and again until none is left, and then tells this
// tool how the child ended and how many processes the child left behind.
//
// The keeper is forked from a process that may have threads, so it calls
// only async-signal-safe functions and system calls, and allocates nothing.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>

namespace dorvelnix::host::keeper {

// What the keeper writes to its parent once it is done.
struct Told {
    std::int32_t status;  // the child's wait status
    // Processes below the keeper besides the child that it ended or reaped:
    // those the child left running, or ended without waiting for them.
    std::uint32_t leftProcesses;
    std::uint8_t childEnded;  // the child ended by itself, not killed at this tool's word
};

// In the keeper, just forked by `parent` (this tool): becomes the keeper,
// starts the child with `startChild`, which runs in the child just forked
// and must not return, keeps it, and writes a Told to `toldFd`. Never
// returns.
[[noreturn]] void keep(pid_t parent, int toldFd, void (*startChild)(void *), void *context);

}  // namespace dorvelnix::host::keeper
