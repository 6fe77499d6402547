/*
 * Forks a child that does the work and sends one message back through a pipe: a tag byte, followed
 * by the reason if the work failed. The parent collects the message until the pipe closes or the
 * deadline passes, kills a child that is late, and reaps it. The outcome is then judged in a fixed
 * order: time-out, death by signal, missing report, and last the message itself.
 */
#include "isolated_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dorvelnix::host {
namespace {

using Clock = std::chrono::steady_clock;

// The tag makes success a visible byte, so a child that ends without a word is not taken for one
// that passed. A reason "bad" travels as "Fbad".
constexpr char kPassed = 'P';
constexpr char kFailed = 'F';
constexpr int kChildCouldNotReport = 125;

// One write may take only part of the text, so it goes on from what was sent. An error other than
// an interruption ends it quietly, and the parent judges by whatever arrived.
void writeAll(int fd, const std::string &text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t put = write(fd, text.data() + sent, text.size() - sent);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(put);
    }
}

[[noreturn]] void runChild(const std::function<std::string()> &work, int report) {
    const int quiet = open("/dev/null", O_RDWR);
    if (quiet >= 0) {
        dup2(quiet, STDIN_FILENO);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
    }
    const std::string why = work();
    writeAll(report, (why.empty() ? std::string(1, kPassed) : kFailed + why));
    // Skips the exit handlers and static destructors copied from the parent, which are the
    // parent's to run.
    _exit(0);
}

std::string seconds(std::chrono::milliseconds limit) {
    const long long ms = limit.count();
    std::string text = std::to_string(ms / 1000);
    // 1500 ms becomes "1" plus ".500", trimmed to "1.5 s"; 2000 ms skips this and gives "2 s". The
    // remainder is not zero here, so the trimming stops at a digit before it reaches the point.
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03lld", ms % 1000);
        text += fraction;
        while (text.back() == '0') {
            text.pop_back();
        }
    }
    return text + " s";
}

}  // namespace

IsolatedOutcome runIsolated(const std::function<std::string()> &work, std::chrono::milliseconds limit) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return {false, std::string("cannot create a pipe: ") + std::strerror(errno)};
    }
    // Output still buffered would be copied into the child, where a flush could write it a second
    // time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return {false, std::string("cannot fork: ") + std::strerror(errno)};
    }
    if (child == 0) {
        close(report[0]);
        runChild(work, report[1]);
    }
    // While the parent held this end open, its read would never see the end of the pipe.
    close(report[1]);

    std::string message;
    bool timedOut = false;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Worked out afresh each round, so interruptions and partial messages do not extend the
        // limit. Less than a whole millisecond left rounds down to 0 and counts as over.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd ready{report[0], POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            timedOut = true;
            break;
        }
        char chunk[4096];
        const ssize_t got = read(report[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // the child is done with the pipe
        }
        message.append(chunk, static_cast<std::size_t>(got));
    }
    close(report[0]);
    // The kill must precede waitpid, which would otherwise wait for as long as the child hangs.
    if (timedOut) {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        return {false, "did not finish within " + seconds(limit) + " (hung; killed)"};
    }
    // Checked before the message, so a child that reported and then died of a signal still counts
    // as crashed.
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return {false, "crashed with signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"};
    }
    // Work that calls exit(0) itself lands here, as "exited with status 0 before reporting".
    if (message.empty() || (message[0] != kPassed && message[0] != kFailed)) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : kChildCouldNotReport;
        return {false, "exited with status " + std::to_string(code) + " before reporting"};
    }
    return {message[0] == kPassed, message.substr(1)};
}

}  // namespace dorvelnix::host
