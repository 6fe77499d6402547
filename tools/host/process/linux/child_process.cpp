// Linux: fork and exec with the child's standard output on a pipe, under
// RLIMIT_DATA, below a keeper of its own (linux/child_keeper.h) that leads a
// process group and ends everything the child starts, however it started
// it, once the child has ended, once asked (SIGTERM) and once this tool dies,
// even of SIGKILL. poll watches the pipes, a pidfd for the keeper's end and
// the interruption's pipe, with the time limit since the child last wrote
// to its output as its time-out. The keeper
// tells how the child ended and how many processes it left. Behind it, the
// keeper's group gets SIGKILL, and this process, a subreaper too, reaps what
// came to it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "host/process/child_process.h"
#include "host/process/interruption.h"
#include "host/process/linux/child_keeper.h"
#include "host/support/linux/write_all.h"

namespace dorvelnix::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExecFailed = 127;
// Without a pidfd, how often the child's end is looked for.
constexpr std::chrono::milliseconds kExitPollTick{5};
// How long the processes a child left behind may take to die once killed.
constexpr std::chrono::milliseconds kLongestReaping{2000};
// How long a keeper asked to end its child may take to end it and what it
// started (its own sweep gives up after 5 s).
constexpr std::chrono::milliseconds kLongestKeeping{7000};

// A sanitizer's shadow memory counts against RLIMIT_DATA: under one, the
// children run without the limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The keepers of the children running now (each the leader of its group),
// for a stop at once from a signal handler: a slot each, taken and given
// back without a lock.
constexpr std::size_t kGroupSlots = 2048;
std::array<std::atomic<pid_t>, kGroupSlots> runningGroups{};

// Each keeper ends its child and all the child started.
void endRunningChildren() {
    for (std::atomic<pid_t> &group : runningGroups) {
        const pid_t id = group.load();
        if (id > 0) {
            kill(id, SIGTERM);
        }
    }
}

class GroupSlot {
public:
    explicit GroupSlot(pid_t group) {
        for (std::atomic<pid_t> &slot : runningGroups) {
            pid_t empty = 0;
            if (slot.compare_exchange_strong(empty, group)) {
                slot_ = &slot;
                return;
            }
        }
    }
    ~GroupSlot() {
        if (slot_ != nullptr) {
            slot_->store(0);
        }
    }
    GroupSlot(const GroupSlot &) = delete;
    GroupSlot &operator=(const GroupSlot &) = delete;

private:
    std::atomic<pid_t> *slot_ = nullptr;
};

// Once per process: orphans of the children come to this process, so that
// it can reap them, and a second interruption, which ends the tool at once,
// takes the children with it.
void prepareForChildren() {
    static std::once_flag once;
    std::call_once(once, [] {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        whenStoppingAtOnce(endRunningChildren);
    });
}

int openPidfd(pid_t pid) {
#if defined(SYS_pidfd_open)
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

void closeAll(std::initializer_list<int> fds) {
    for (const int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Kills what is left of the group and reaps what came to this process.
// True when something was left.
bool endGroup(pid_t group) {
    if (kill(-group, SIGKILL) != 0) {
        return false;
    }
    const auto deadline = Clock::now() + kLongestReaping;
    for (;;) {
        const pid_t reaped = waitpid(-group, nullptr, WNOHANG);
        if (reaped > 0) {
            continue;
        }
        if ((reaped < 0 && errno != EINTR) || Clock::now() >= deadline) {
            return true;
        }
        // Killed processes come to this process as their parents die.
        if (kill(-group, 0) != 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// What the child needs to start, set up before the fork: the keeper's
// child uses it.
struct ChildStart {
    char **argv;
    bool limitMemory;
    rlimit memory;
    int output;
    int errors;  // -1: none kept
    int execError;
};

// In the child, forked by the keeper: only async-signal-safe calls.
void startChild(void *context) {
    const ChildStart &start = *static_cast<const ChildStart *>(context);
    if (start.limitMemory) {
        setrlimit(RLIMIT_DATA, &start.memory);
    }
    const int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, STDIN_FILENO);
    dup2(start.output, STDOUT_FILENO);
    dup2(start.errors >= 0 ? start.errors : nothing, STDERR_FILENO);
    execv(start.argv[0], start.argv);
    const int why = errno;
    writeAll(start.execError, reinterpret_cast<const char *>(&why), sizeof why);
    _exit(kExecFailed);
}

// Waits for the keeper to end, for at most `longest`.
bool waitForKeeper(pid_t keeper, int &status, std::chrono::milliseconds longest) {
    const auto deadline = Clock::now() + longest;
    for (;;) {
        const pid_t reaped = waitpid(keeper, &status, WNOHANG);
        if (reaped == keeper) {
            return true;
        }
        if ((reaped < 0 && errno != EINTR) || Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// What the keeper told, once it has ended.
bool readTold(int fd, keeper::Told &told) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::size_t got = 0;
    char *bytes = reinterpret_cast<char *>(&told);
    while (got < sizeof told) {
        const ssize_t read_ = read(fd, bytes + got, sizeof told - got);
        if (read_ < 0 && errno == EINTR) {
            continue;
        }
        if (read_ <= 0) {
            break;
        }
        got += static_cast<std::size_t>(read_);
    }
    return got == sizeof told;
}

struct Stream {
    int fd;
    std::string *text;
};

enum class Read { Some, Nothing, Ended };

// Appends what one read brings.
Read readSome(Stream &stream) {
    char chunk[4096];
    const ssize_t got = read(stream.fd, chunk, sizeof chunk);
    if (got > 0) {
        stream.text->append(chunk, static_cast<std::size_t>(got));
        return Read::Some;
    }
    return got < 0 && (errno == EINTR || errno == EAGAIN) ? Read::Nothing : Read::Ended;
}

}  // namespace

ReportChannel ReportChannel::takeStandardOutput() {
    std::fflush(stdout);
    const int channel = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        dup2(nothing, STDOUT_FILENO);
        close(nothing);
    }
    return ReportChannel(reinterpret_cast<void *>(static_cast<std::intptr_t>(channel)));
}

void ReportChannel::send(const std::string &report) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(native_));
    if (fd >= 0) {
        writeAll(fd, report.data(), report.size());
    }
}

void endAtOnceOnCrash() {
    // A signal ends the process by default; no core file is written first.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

bool memoryLimitEnforced() { return !kSanitized; }

std::string shellWord(const std::string &argument) {
    constexpr char kPlain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./,:=+@%";
    if (!argument.empty() && argument.find_first_not_of(kPlain) == std::string::npos) {
        return argument;
    }
    std::string word = "'";
    for (const char c : argument) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

namespace {

// The ends of the pipes a started child writes: its standard output, and
// its standard error when it is kept (else -1); and the keeper's word.
struct Pipes {
    int output = -1;
    int errors = -1;
    int kept = -1;
};

// Starts `program` below a keeper that leads a process group of its own,
// which `slot` holds from then on. Returns the keeper's pid, or -1 with `why`
// saying why it could not start.
pid_t start(const std::string &program, const std::vector<std::string> &arguments, const ChildLimits &limits,
            bool keepErrors, std::optional<GroupSlot> &slot, Pipes &pipes, std::string &why) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // A limit beyond what rlim_t holds (on 32-bit Linux) is no limit.
    const rlim_t most = limits.memory < std::numeric_limits<rlim_t>::max()
                            ? static_cast<rlim_t>(limits.memory)
                            : RLIM_INFINITY;
    const rlimit memory{most, most};
    const bool limitMemory = limits.memory != 0 && memoryLimitEnforced();

    // The child's output, a pipe that exec closes (the child writes its
    // errno there only when exec failed) and the keeper's word.
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int execError[2] = {-1, -1};
    int kept[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(execError, O_CLOEXEC) != 0 || pipe2(kept, O_CLOEXEC) != 0 ||
        (keepErrors && pipe2(errors, O_CLOEXEC) != 0)) {
        why = std::string("cannot create a pipe: ") + std::strerror(errno);
        closeAll({output[0], output[1], execError[0], execError[1], errors[0], errors[1], kept[0], kept[1]});
        return -1;
    }
    ChildStart begin{argv.data(), limitMemory, memory, output[1], keepErrors ? errors[1] : -1, execError[1]};
    const pid_t parent = getpid();
    // The keeper: the child's parent, in a process group of its own.
    const pid_t child = fork();
    if (child < 0) {
        why = std::string("cannot fork: ") + std::strerror(errno);
        closeAll({output[0], output[1], execError[0], execError[1], errors[0], errors[1], kept[0], kept[1]});
        return -1;
    }
    if (child == 0) {
        // Only async-signal-safe calls here: the parent may have threads.
        setpgid(0, 0);
        keeper::keep(parent, kept[1], startChild, &begin);
    }
    // Also here, so that the group exists before anything is sent to it.
    setpgid(child, child);
    slot.emplace(child);
    closeAll({output[1], execError[1], errors[1], kept[1]});
    int failed = 0;
    ssize_t told = 0;
    while ((told = read(execError[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
    }
    close(execError[0]);
    if (told == static_cast<ssize_t>(sizeof failed)) {
        closeAll({output[0], errors[0], kept[0]});
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        why = "cannot start " + program + ": " + std::strerror(failed);
        return -1;
    }
    pipes = {output[0], errors[0], kept[0]};
    return child;
}

// How watching a child stopped: Exited, with its wait status, once it has
// ended; else Hung, Interrupted or ToolFailed (with `why`), the child
// still running.
struct Watched {
    Ending stopped = Ending::Exited;
    int status = 0;
};

// Takes what the child writes until it ends, the time limit passes or this
// tool is interrupted.
Watched watch(pid_t child, Stream (&streams)[2], std::chrono::milliseconds limit, std::string &why) {
    const int ended = openPidfd(child);
    const int interruption = static_cast<int>(reinterpret_cast<std::intptr_t>(interruptionWaitable()));
    // Each report the child writes is progress: the limit runs from the last.
    auto deadline = Clock::now() + limit;
    Watched watched;
    bool exited = false;
    while (!exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            watched.stopped = Ending::Hung;
            break;
        }
        pollfd polled[4] = {{streams[0].fd, POLLIN, 0},
                            {streams[1].fd, POLLIN, 0},
                            {ended, POLLIN, 0},
                            {interruption, POLLIN, 0}};
        const auto wait = ended >= 0 ? left : std::min(left, kExitPollTick);
        if (poll(polled, 4, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
            why = std::string("cannot wait for the child: ") + std::strerror(errno);
            watched.stopped = Ending::ToolFailed;
            break;
        }
        if (interruption >= 0 && (polled[3].revents & POLLIN) != 0) {
            watched.stopped = Ending::Interrupted;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || polled[i].revents == 0) {
                continue;
            }
            const Read read = readSome(streams[i]);
            if (read == Read::Ended) {
                close(streams[i].fd);  // the child is done with it
                streams[i].fd = -1;
            } else if (read == Read::Some && i == 0) {
                deadline = Clock::now() + limit;
            }
        }
        if (ended < 0 || polled[2].revents != 0) {
            exited = waitpid(child, &watched.status, WNOHANG) == child;
        }
    }
    closeAll({ended});
    return watched;
}

// Ends the child if it still runs, takes the rest of what it wrote, ends
// what it left behind and says how it ended.
void collect(pid_t child, const Watched &watched, Stream (&streams)[2], int kept, ChildRun &run) {
    const bool exited = watched.stopped == Ending::Exited;
    int status = watched.status;
    if (!exited) {
        // The keeper ends the child and what it started; should the keeper
        // not end in time, its group is killed.
        kill(child, SIGTERM);
        if (!waitForKeeper(child, status, kLongestKeeping)) {
            kill(-child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        run.outcome.ending = watched.stopped;
    }
    keeper::Told keeperTold{};
    const bool keeperTells = readTold(kept, keeperTold);
    close(kept);
    // What the child wrote before it ended is in the pipes: take it, never
    // waiting for the end of a pipe that something it left may hold open.
    for (Stream &stream : streams) {
        if (stream.fd >= 0) {
            fcntl(stream.fd, F_SETFL, O_NONBLOCK);
            while (readSome(stream) == Read::Some) {
            }
            close(stream.fd);
        }
    }
    const bool groupLeft = endGroup(child);
    if (!exited) {
        return;
    }
    if (keeperTells) {
        status = keeperTold.status;
        run.leftProcesses = keeperTold.leftProcesses;
    } else {
        // The keeper itself was ended: how the child ended is not known.
        run.leftProcesses = groupLeft ? 1 : 0;
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        run.outcome.ending = Ending::Crashed;
        run.crashCode = static_cast<std::uint32_t>(signal);
        run.outcome.why = "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    } else {
        run.outcome.ending = Ending::Exited;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : kExecFailed;
    }
}

}  // namespace

ChildRun runChild(const std::string &program, const std::vector<std::string> &arguments,
                  const ChildLimits &limits, bool keepErrors) {
    prepareForChildren();
    ChildRun run;
    std::optional<GroupSlot> slot;
    Pipes pipes;
    const pid_t child = start(program, arguments, limits, keepErrors, slot, pipes, run.outcome.why);
    if (child < 0) {
        return run;
    }
    Stream streams[2] = {{pipes.output, &run.output}, {pipes.errors, &run.errors}};
    collect(child, watch(child, streams, limits.time, run.outcome.why), streams, pipes.kept, run);
    return run;
}

}  // namespace dorvelnix::host
