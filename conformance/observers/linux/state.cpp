// Linux: the state a plug-in could leave changed, as the C library and /proc
// tell it. Not seen: a change made and undone within one call; the state of
// threads other than the caller's; handlers registered with the kernel
// alone (a raw rt_sigaction leaves the C library's view alone, but
// sigaction reads the kernel's all the same).

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "conformance/observers/state.h"

namespace dorvelnix::observers::state {
namespace {

std::string signalSet(const sigset_t &set) {
    std::string text;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&set, signal) == 1) {
            text += (text.empty() ? "" : ", ") + std::to_string(signal);
        }
    }
    return "{" + text + "}";
}

std::string cancellation() {
    int state = 0;
    int type = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    pthread_setcancelstate(state, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type);
    pthread_setcanceltype(type, nullptr);
    return std::string(state == PTHREAD_CANCEL_ENABLE ? "enabled" : "disabled") + ", " +
           (type == PTHREAD_CANCEL_DEFERRED ? "deferred" : "asynchronous");
}

std::string priority() {
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    sched_param parameter{};
    const int policy = sched_getscheduler(0);
    sched_getparam(0, &parameter);
    return "nice " + std::to_string(nice) + ", policy " + std::to_string(policy) + ", priority " +
           std::to_string(parameter.sched_priority);
}

std::string threadLocale() {
    const locale_t current = uselocale(static_cast<locale_t>(nullptr));
    return current == LC_GLOBAL_LOCALE
               ? std::string("the global locale")
               : "a locale of its own at " + hex(reinterpret_cast<std::uintptr_t>(current));
}

std::string quotedOrNone(const char *text) {
    return text != nullptr ? "\"" + std::string(text) + "\"" : "none";
}

// Entries of a /proc folder, "." and ".." aside.
long entriesOf(const char *folder) {
    DIR *directory = opendir(folder);
    if (directory == nullptr) {
        return -1;
    }
    long count = 0;
    while (const dirent *entry = readdir(directory)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(directory);
    return count;
}

std::string fileText(const char *path) {
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// A line's value of /proc/self/status ("VmLck:   0 kB").
std::string statusValue(const std::string &status, const char *key) {
    const std::size_t at = status.find(std::string("\n") + key + ":");
    if (at == std::string::npos) {
        return "unknown";
    }
    const std::size_t start = status.find_first_not_of(" \t", at + std::strlen(key) + 2);
    const std::size_t end = status.find('\n', start);
    return status.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Mappings of files, and anonymous ones that can run code: what loading
// or mapping something leaves. The allocator's anonymous mappings come and
// go with the host's own blocks.
long fileMappings() {
    const std::string maps = fileText("/proc/self/maps");
    long count = 0;
    std::size_t start = 0;
    while (start < maps.size()) {
        std::size_t end = maps.find('\n', start);
        end = end == std::string::npos ? maps.size() : end;
        const std::string line = maps.substr(start, end - start);
        // "start-end perms offset dev inode path"
        std::size_t field = 0;
        std::size_t at = 0;
        std::string perms;
        std::string inode;
        while (field < 5 && at < line.size()) {
            const std::size_t next = line.find(' ', at);
            const std::string value =
                line.substr(at, next == std::string::npos ? std::string::npos : next - at);
            perms = field == 1 ? value : perms;
            inode = field == 4 ? value : inode;
            at = next == std::string::npos ? line.size() : next + 1;
            ++field;
        }
        count += (inode != "0" || perms.find('x') != std::string::npos) ? 1 : 0;
        start = end + 1;
    }
    return count;
}

// Names that live as long as the program, for one fact each per signal and
// per limit.
const char *signalName(int signal) {
    static std::string names[NSIG];
    if (names[signal].empty()) {
        names[signal] = "the disposition of signal " + std::to_string(signal);
    }
    return names[signal].c_str();
}

const char *limitName(int limit) {
    static std::string names[RLIM_NLIMITS];
    if (names[limit].empty()) {
        names[limit] = "resource limit " + std::to_string(limit);
    }
    return names[limit].c_str();
}

std::string disposition(const struct sigaction &action) {
    const auto handler = reinterpret_cast<std::uintptr_t>(action.sa_handler);
    std::string text = action.sa_handler == SIG_DFL   ? std::string("default")
                       : action.sa_handler == SIG_IGN ? std::string("ignored")
                                                      : "handler " + hex(handler);
    if (action.sa_handler != SIG_DFL) {
        text += " (flags " + hex(static_cast<std::uintptr_t>(static_cast<unsigned>(action.sa_flags))) +
                ", mask " + signalSet(action.sa_mask) + ")";
    }
    return text;
}

std::string limitText(rlim_t value) {
    return value == RLIM_INFINITY ? std::string("unlimited")
                                  : std::to_string(static_cast<unsigned long long>(value));
}

}  // namespace

Facts ofThread() {
    Facts facts;
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    facts.push_back({"the thread's signal mask", signalSet(mask)});
    facts.push_back({"the thread's cancellation", cancellation()});
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    facts.push_back({"the thread's name", "\"" + std::string(name) + "\""});
    facts.push_back({"the thread's priority", priority()});
    facts.push_back({"the thread's locale", threadLocale()});
    facts.push_back({"the floating-point environment", floatingPoint()});
    return facts;
}

Facts ofProcess(Span span) {
    Facts facts;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0) {
            facts.push_back({signalName(signal), disposition(action)});
        }
    }
    for (int limit = 0; limit < RLIM_NLIMITS; ++limit) {
        rlimit value{};
        if (getrlimit(static_cast<decltype(RLIMIT_CPU)>(limit), &value) == 0) {
            facts.push_back(
                {limitName(limit), limitText(value.rlim_cur) + " / " + limitText(value.rlim_max)});
        }
    }
    facts.push_back({"the dumpable flag", std::to_string(prctl(PR_GET_DUMPABLE))});
    facts.push_back({"the global locale", quotedOrNone(setlocale(LC_ALL, nullptr))});
    const std::string status = fileText("/proc/self/status");
    facts.push_back({"the locked memory", statusValue(status, "VmLck")});
    facts.push_back({"the open descriptors", std::to_string(entriesOf("/proc/self/fd") - 1)});
    if (span == Span::Operation) {
        facts.push_back({"the mappings of files", std::to_string(fileMappings())});
    }
    return facts;
}

// Nothing a library runs at a thread's start that the loader would not
// have run at loading: a constructor of thread-local data runs only when
// the thread first uses it.
void probeLoaded(const char *) {}

}  // namespace dorvelnix::observers::state
