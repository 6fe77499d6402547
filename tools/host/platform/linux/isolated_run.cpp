// Child processes with fork, a pipe each for the report, poll for all of
// them at once and SIGKILL at the time limit.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "check/isolated_run.h"
#include "platform/linux/write_all.h"

namespace dorvelnix::host {
namespace {

using Clock = std::chrono::steady_clock;

// Runs in the forked child and never returns. The report descriptor is the only channel back to
// the parent, so the standard streams go to /dev/null and whatever the work prints cannot mix with
// the tool's own output.
[[noreturn]] void runChild(const IsolatedWork &work, int report) {
    const int quiet = open("/dev/null", O_RDWR);
    if (quiet >= 0) {
        dup2(quiet, STDIN_FILENO);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
    }
    const std::string told = runForReport(work);
    writeAll(report, told.data(), told.size());
    // _exit skips the atexit handlers and static destructors copied from the parent, which belong
    // to the parent's state. It also closes the write end, and that end of file is what tells the
    // parent the report is complete.
    _exit(0);
}

// One live child. `index` is its place in both the works and the outcomes, `report` the read end
// of its pipe, which ended() closes, and `started` the base for the time limit and the reported
// duration.
struct Running {
    std::size_t index;
    pid_t pid;
    int report;
    Clock::time_point started;
    std::string message;
};

// Closes the pipe, reaps the child and turns its end into an outcome. It must be called exactly
// once per child: a second call would close a descriptor number that may be in use again and wait
// for a process already reaped.
IsolatedOutcome ended(Running &child, bool timedOut, std::chrono::milliseconds limit) {
    close(child.report);
    if (timedOut) {
        kill(child.pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - child.started);
    // Tested before the wait status, since the SIGKILL sent above would otherwise read as a crash
    // with signal 9.
    if (timedOut) {
        return {Ending::Hung, "did not finish within " + seconds(limit) + " (hung; killed)", took};
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return {Ending::Crashed,
                "crashed with signal " + std::to_string(signal) + " (" + strsignal(signal) + ")", took};
    }
    // A signal outranks the report: a child that reported and then died by a signal counts as
    // crashed. If the message yields no outcome, the exit status is given instead, so work that
    // calls exit(3) itself without reporting ends as "exited with status 3 before reporting".
    if (std::optional<IsolatedOutcome> outcome = outcomeOfReport(child.message, took)) {
        return *outcome;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {Ending::Crashed, "exited with status " + std::to_string(code) + " before reporting", took};
}

// Starts one child; on failure the outcome says why.
bool start(const IsolatedWork &work, std::size_t index, Running &child, std::string &why) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        why = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    // Output still buffered in stdio would be copied into the child by fork and could then be
    // written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("cannot start a child process: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        close(report[0]);
        runChild(work, report[1]);
    }
    // While the parent held this write end, read would never see end of file. Closing it before
    // the next fork also keeps later children from inheriting it.
    close(report[1]);
    child = {index, pid, report[0], Clock::now(), {}};
    return true;
}

}  // namespace

std::vector<IsolatedOutcome> runIsolated(const std::vector<IsolatedWork> &works,
                                         std::chrono::milliseconds limit, unsigned jobs) {
    // Outcomes are filled in by index, so they keep the order of the works whatever order the
    // children finish in.
    std::vector<IsolatedOutcome> outcomes(works.size(), IsolatedOutcome{Ending::ToolFailed, "not run"});
    std::vector<Running> running;
    std::size_t next = 0;
    // Zero jobs would start no child, and the outer loop would never end.
    const std::size_t most = jobs == 0 ? 1 : jobs;
    while (next < works.size() || !running.empty()) {
        while (next < works.size() && running.size() < most) {
            Running child{};
            std::string why;
            if (!start(works[next], next, child, why)) {
                outcomes[next] = {Ending::ToolFailed, why};
                // Without a child nothing else can run: say so for the rest.
                for (Running &left : running) {
                    // Called for its kill and reap; the outcome it returns is dropped in favour of
                    // the reason. Works that had already finished keep their results.
                    ended(left, true, limit);
                    outcomes[left.index] = {Ending::ToolFailed, why};
                }
                for (std::size_t i = next + 1; i < works.size(); ++i) {
                    outcomes[i] = {Ending::ToolFailed, why};
                }
                return outcomes;
            }
            running.push_back(child);
            ++next;
        }
        std::vector<pollfd> ready;
        // At least one child is running here, so the maximum is always replaced. With a limit of
        // 2000 ms and children started 1500 ms and 300 ms ago, poll waits about 500 ms.
        auto soonest = Clock::time_point::max();
        for (const Running &child : running) {
            ready.push_back({child.report, POLLIN, 0});
            soonest = std::min(soonest, child.started + limit);
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
        // A deadline already past gives a negative wait, which poll would take as "forever"; zero
        // makes it return at once.
        const int polled = poll(ready.data(), ready.size(), static_cast<int>(std::max<long long>(wait, 0)));
        if (polled < 0 && errno != EINTR) {
            const std::string why = std::string("cannot wait for the children: ") + std::strerror(errno);
            for (Running &child : running) {
                ended(child, true, limit);
                outcomes[child.index] = {Ending::ToolFailed, why};
            }
            running.clear();
            continue;
        }
        std::vector<Running> still;
        for (std::size_t i = 0; i < running.size(); ++i) {
            Running &child = running[i];
            bool done = false;
            // After EINTR `polled` is -1, so nothing is read and only the time limits are checked.
            // One read per round cannot block, because poll has just reported the descriptor.
            if (polled > 0 && (ready[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char chunk[4096];
                const ssize_t got = read(child.report, chunk, sizeof chunk);
                if (got > 0) {
                    // Past the limit the bytes are still read but dropped, so a talkative child
                    // does not block on a full pipe. The message can exceed kLongestReport by less
                    // than one chunk.
                    if (child.message.size() < kLongestReport) {
                        child.message.append(chunk, static_cast<std::size_t>(got));
                    }
                } else if (got == 0 || errno != EINTR) {
                    done = true;
                }
            }
            // End of file wins over the time limit, so a child that has closed its pipe is judged
            // by its report even if the deadline has just passed.
            if (done) {
                outcomes[child.index] = ended(child, false, limit);
            } else if (Clock::now() >= child.started + limit) {
                outcomes[child.index] = ended(child, true, limit);
            } else {
                still.push_back(std::move(child));
            }
        }
        running = std::move(still);
    }
    return outcomes;
}

// The affinity mask comes first because it respects a restriction of this process: 4 processors
// allowed out of 16 gives 4. The online count is the fallback, and the result is at least 1.
unsigned processorCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        return count > 0 ? static_cast<unsigned>(count) : 1u;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace dorvelnix::host
