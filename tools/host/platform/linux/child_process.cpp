// POSIX: fork and exec with the child's standard output on a pipe, the time
// limit through poll, SIGKILL at the limit, and a crash told by the signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "check/child_process.h"
#include "platform/linux/write_all.h"

namespace dorvelnix::host {
namespace {

using Clock = std::chrono::steady_clock;

// The child's exit code when execv returns. The parent learns of a failed exec from the pipe, not
// from this number, so a program that itself exits with 127 still counts as Exited.
constexpr int kExecFailed = 127;

}  // namespace

// The crash signals' default action already does.
void endAtOnceOnCrash() {}

// Keeps the real standard output on a new descriptor and points descriptor 1 at /dev/null, so
// later prints in this process cannot mix with the report. The flush comes first, or text still
// buffered would end up in /dev/null.
ReportChannel ReportChannel::takeStandardOutput() {
    std::fflush(stdout);
    const int channel = dup(STDOUT_FILENO);
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        dup2(nothing, STDOUT_FILENO);
        close(nothing);
    }
    // The descriptor travels inside the pointer-sized handle. A failed dup leaves -1 there, and
    // send then writes nothing.
    return ReportChannel(reinterpret_cast<void *>(static_cast<std::intptr_t>(channel)));
}

void ReportChannel::send(const std::string &report) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(native_));
    if (fd >= 0) {
        writeAll(fd, report.data(), report.size());
    }
}

ChildOutcome runChild(const std::string &program, const std::vector<std::string> &arguments,
                      std::chrono::milliseconds limit, bool keepErrors) {
    ChildOutcome outcome;
    std::vector<std::string> all = {program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : all) {
        // These pointers reach into the strings of all, which must not change until execv has used
        // them. Building the array before the fork also spares the child any allocation.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // The child's output, and a pipe that exec closes: the child writes its
    // errno there only when exec failed.
    int output[2];
    int errors[2] = {-1, -1};
    int execError[2];
    if (keepErrors && pipe2(errors, O_CLOEXEC) != 0) {
        outcome.crash = std::string("cannot create a pipe: ") + std::strerror(errno);
        return outcome;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        outcome.crash = std::string("cannot create a pipe: ") + std::strerror(errno);
        return outcome;
    }
    if (pipe2(execError, O_CLOEXEC) != 0) {
        outcome.crash = std::string("cannot create a pipe: ") + std::strerror(errno);
        close(output[0]);
        close(output[1]);
        return outcome;
    }
    const pid_t child = fork();
    if (child < 0) {
        outcome.crash = std::string("cannot fork: ") + std::strerror(errno);
        for (const int fd : {output[0], output[1], execError[0], execError[1]}) {
            close(fd);
        }
        return outcome;
    }
    if (child == 0) {
        // Only async-signal-safe calls belong between fork and exec, since another thread may have
        // held a lock at the fork. The copies dup2 makes stay open across exec, while the pipes'
        // own descriptors close.
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(keepErrors ? errors[1] : nothing, STDERR_FILENO);
        execv(argv[0], argv.data());
        const int why = errno;
        (void)!write(execError[1], &why, sizeof why);
        _exit(kExecFailed);
    }
    // The parent has to give up its write ends: while it held them, the reads below would not
    // reach end of file.
    close(output[1]);
    close(execError[1]);
    if (keepErrors) {
        close(errors[1]);
    }
    int why = 0;
    ssize_t told = 0;
    // Waits until exec has happened. Success closes the pipe and gives 0 bytes; failure gives one
    // whole errno value.
    while ((told = read(execError[0], &why, sizeof why)) < 0 && errno == EINTR) {
    }
    close(execError[0]);
    if (told == static_cast<ssize_t>(sizeof why)) {
        close(output[0]);
        if (keepErrors) {
            close(errors[0]);
        }
        // Reaps the child that could not start, so it does not stay a zombie.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        outcome.crash = "cannot start " + program + ": " + std::strerror(why);
        return outcome;
    }

    bool timedOut = false;
    const auto deadline = Clock::now() + limit;
    // poll skips a negative descriptor, so a stream that is not wanted or has ended keeps its
    // place in the array.
    pollfd streams[2] = {{output[0], POLLIN, 0}, {keepErrors ? errors[0] : -1, POLLIN, 0}};
    std::string *texts[2] = {&outcome.output, &outcome.errors};
    int open = keepErrors ? 2 : 1;
    while (open > 0) {
        // Worked out anew each round, so a child that keeps printing gets no extra time. The cast
        // rounds down: 0.6 ms left counts as 0 and ends the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        const int polled = poll(streams, 2, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            timedOut = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as ready too: what is left in the pipe is read first, and the read
            // that returns 0 closes the stream.
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(streams[i].fd);  // the child is done with it
                streams[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd &stream : streams) {
        if (stream.fd >= 0) {
            close(stream.fd);
        }
    }
    if (timedOut) {
        // The kill comes before the wait below, which would otherwise last as long as the child
        // does.
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the signal, because the SIGKILL sent above would otherwise be told as a crash.
    if (timedOut) {
        outcome.end = ChildOutcome::End::TimedOut;
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        outcome.end = ChildOutcome::End::Crashed;
        // A segmentation fault, signal 11 on Linux, gives crashCode 11 and a text that begins
        // "signal 11 (".
        outcome.crashCode = static_cast<std::uint32_t>(signal);
        outcome.crash = "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    } else {
        outcome.end = ChildOutcome::End::Exited;
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : kExecFailed;
    }
    return outcome;
}

}  // namespace dorvelnix::host
