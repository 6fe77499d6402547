#include "host/process/linux/child_keeper.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace dorvelnix::host::keeper {
namespace {

constexpr int kCannotKeep = 127;
// How long the keeper goes on ending what is below it before it gives up on
// what is left (processes the kernel cannot end at once, such as those in
// an uninterruptible wait).
constexpr std::int64_t kLongestSweepNanoseconds = 5'000'000'000;
constexpr long kSweepPauseNanoseconds = 1'000'000;
// A guard on each wait for a signal: the signals themselves wake it.
constexpr time_t kWaitGuardSeconds = 1;

// The processes the keeper has met, one bit for each process id below the
// kernel's highest pid_max.
constexpr std::size_t kProcessIds = std::size_t{1} << 22;

class ProcessSet {
public:
    // True when `pid` was not in the set yet (or lies beyond it).
    bool add(pid_t pid) {
        if (pid <= 0 || static_cast<std::size_t>(pid) >= kProcessIds) {
            return true;
        }
        unsigned char &byte = bits_[static_cast<std::size_t>(pid) / 8];
        const unsigned char bit = static_cast<unsigned char>(1U << (static_cast<unsigned>(pid) % 8));
        const bool added = (byte & bit) == 0;
        byte |= bit;
        return added;
    }
    bool holds(pid_t pid) const {
        if (pid <= 0 || static_cast<std::size_t>(pid) >= kProcessIds) {
            return false;
        }
        return (bits_[static_cast<std::size_t>(pid) / 8] & (1U << (static_cast<unsigned>(pid) % 8))) != 0;
    }
    void clear(pid_t pid) {
        if (pid > 0 && static_cast<std::size_t>(pid) < kProcessIds) {
            bits_[static_cast<std::size_t>(pid) / 8] &=
                static_cast<unsigned char>(~(1U << (static_cast<unsigned>(pid) % 8)));
        }
    }

private:
    unsigned char bits_[kProcessIds / 8];
};

// Static: the keeper may not allocate. Each keeper is a process of its own,
// so each has its own copy.
ProcessSet met;    // ended or reaped here, the child aside
ProcessSet below;  // below the keeper in the latest look at the system

struct Process {
    pid_t pid;
    pid_t parent;
    char state;
};
constexpr std::size_t kMostProcesses = 65536;
Process processes[kMostProcesses];
std::size_t processCount = 0;

std::int64_t nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A fork that runs no handlers and takes no lock of the C library's, which
// another thread of the tool may have held at the keeper's own fork.
pid_t forkBare() {
#if defined(SYS_fork)
    return static_cast<pid_t>(syscall(SYS_fork));
#else
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

// The keeper holds nothing of the tool's but its standard streams and
// `kept`: no other child's pipe is held open by it.
void closeAllBut(int kept) {
#if defined(SYS_close_range)
    if (kept > 3) {
        syscall(SYS_close_range, 3U, static_cast<unsigned>(kept - 1), 0U);
    }
    if (syscall(SYS_close_range, static_cast<unsigned>(kept + 1), ~0U, 0U) == 0) {
        return;
    }
#endif
    rlimit open{};
    const rlim_t most = getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur != RLIM_INFINITY
                            ? open.rlim_cur
                            : rlim_t{65536};
    for (rlim_t fd = 3; fd < most; ++fd) {
        if (static_cast<int>(fd) != kept) {
            close(static_cast<int>(fd));
        }
    }
}

// "/proc/PID/stat" into `path`.
void statPath(pid_t pid, char (&path)[32]) {
    char digits[16];
    std::size_t count = 0;
    for (unsigned long rest = static_cast<unsigned long>(pid); rest > 0 || count == 0; rest /= 10) {
        digits[count++] = static_cast<char>('0' + rest % 10);
    }
    const char prefix[] = "/proc/";
    std::size_t at = 0;
    for (const char c : prefix) {
        if (c != '\0') {
            path[at++] = c;
        }
    }
    while (count > 0) {
        path[at++] = digits[--count];
    }
    for (const char c : "/stat") {
        path[at++] = c;
    }
}

// The parent and the state of `pid`, from /proc/PID/stat: "PID (NAME) S PPID ...",
// where NAME may hold anything, ')' included.
bool readProcess(pid_t pid, Process &process) {
    char path[32];
    statPath(pid, path);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[512];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) {
        return false;
    }
    const std::size_t end = static_cast<std::size_t>(got);
    std::size_t nameEnd = end;
    for (std::size_t i = 0; i < end; ++i) {
        nameEnd = text[i] == ')' ? i : nameEnd;
    }
    if (nameEnd + 4 >= end) {
        return false;
    }
    process.pid = pid;
    process.state = text[nameEnd + 2];
    long parent = 0;
    for (std::size_t i = nameEnd + 4; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        parent = parent * 10 + (text[i] - '0');
    }
    process.parent = static_cast<pid_t>(parent);
    return true;
}

struct DirectoryEntry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Every process on the system (that /proc shows), with its parent.
void lookAtProcesses() {
    for (std::size_t i = 0; i < processCount; ++i) {
        below.clear(processes[i].pid);
    }
    processCount = 0;
    const int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    alignas(8) char entries[16384];
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (got <= 0) {
            break;
        }
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const DirectoryEntry *>(entries + at);
            at += entry->length;
            long pid = 0;
            const char *c = entry->name;
            for (; *c >= '0' && *c <= '9'; ++c) {
                pid = pid * 10 + (*c - '0');
            }
            if (*c != '\0' || pid <= 0 || processCount == kMostProcesses) {
                continue;
            }
            Process process{};
            if (readProcess(static_cast<pid_t>(pid), process)) {
                processes[processCount++] = process;
            }
        }
    }
    close(fd);
}

// Marks every process below `self` in the latest look.
void markBelow(pid_t self) {
    below.add(self);
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < processCount; ++i) {
            const Process &process = processes[i];
            if (!below.holds(process.pid) && below.holds(process.parent)) {
                below.add(process.pid);
                changed = true;
            }
        }
    }
}

class Keeping {
public:
    Keeping(pid_t self, pid_t child) : self_(self), child_(child) {}

    bool childEnded() const { return ended_; }
    int status() const { return status_; }
    std::uint32_t left() const { return left_; }

    // Reaps whatever has ended. False when nothing is left below.
    bool reap() {
        for (;;) {
            int status = 0;
            const pid_t reaped = waitpid(-1, &status, WNOHANG);
            if (reaped == 0) {
                return true;
            }
            if (reaped < 0) {
                return errno == EINTR;
            }
            if (reaped == child_) {
                ended_ = true;
                status_ = status;
            } else {
                count(reaped);
            }
        }
    }

    // Kills every process below, again and again, until none is left.
    void sweep() {
        const std::int64_t deadline = nowNanoseconds() + kLongestSweepNanoseconds;
        while (reap() && nowNanoseconds() < deadline) {
            lookAtProcesses();
            markBelow(self_);
            for (std::size_t i = 0; i < processCount; ++i) {
                const Process &process = processes[i];
                if (process.pid == self_ || !below.holds(process.pid)) {
                    continue;
                }
                if (process.state != 'Z') {
                    kill(process.pid, SIGKILL);
                }
                if (process.pid != child_) {
                    count(process.pid);
                }
            }
            const timespec pause{0, kSweepPauseNanoseconds};
            nanosleep(&pause, nullptr);
        }
    }

private:
    void count(pid_t pid) { left_ += met.add(pid) ? 1 : 0; }

    pid_t self_;
    pid_t child_;
    bool ended_ = false;
    int status_ = 0;
    std::uint32_t left_ = 0;
};

}  // namespace

void keep(pid_t parent, int toldFd, void (*startChild)(void *), void *context) {
    // SIGCHLD and SIGTERM are waited for, never handled: the handlers are
    // the tool's.
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    sigaddset(&watched, SIGTERM);
    sigset_t original;
    sigprocmask(SIG_BLOCK, &watched, &original);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(kCannotKeep);  // the tool is gone already
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t self = getpid();
    const pid_t child = forkBare();
    if (child == 0) {
        // Should the keeper die, the child goes too; the keeper's parent
        // then ends what is left of its process group.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) {
            _exit(kCannotKeep);
        }
        sigprocmask(SIG_SETMASK, &original, nullptr);
        startChild(context);
        _exit(kCannotKeep);
    }
    closeAllBut(toldFd);
    Told told{static_cast<std::int32_t>(W_EXITCODE(kCannotKeep, 0)), 0, 0};
    if (child > 0) {
        Keeping keeping(self, child);
        bool asked = false;
        while (keeping.reap() && !keeping.childEnded()) {
            timespec guard{kWaitGuardSeconds, 0};
            siginfo_t info;
            if (sigtimedwait(&watched, &info, &guard) == SIGTERM && !asked) {
                asked = true;
                kill(child, SIGKILL);
            }
        }
        keeping.sweep();
        told = {keeping.status(), keeping.left(), static_cast<std::uint8_t>(asked ? 0 : 1)};
    }
    const char *bytes = reinterpret_cast<const char *>(&told);
    for (std::size_t sent = 0; sent < sizeof told;) {
        const ssize_t wrote = write(toldFd, bytes + sent, sizeof told - sent);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    _exit(0);
}

}  // namespace dorvelnix::host::keeper
