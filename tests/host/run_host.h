// Runs the built dorvelnix-host with arguments and collects what it printed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace dorvelnix::host::testing {

struct HostRun {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Standard input is empty; a run that writes nothing for `longest` is
// killed (a check with --json writes only at its end). Under a loaded wine
// a check of three plug-ins has taken more than a minute.
#if defined(_WIN32)
constexpr std::chrono::seconds kLongestHostRun{240};
#else
constexpr std::chrono::seconds kLongestHostRun{60};
#endif
HostRun runHost(const std::vector<std::string> &arguments, std::chrono::seconds longest = kLongestHostRun);
// The same for a copy of the tool at `program`.
HostRun runProgram(const std::string &program, const std::vector<std::string> &arguments,
                   std::chrono::seconds longest = kLongestHostRun);

// Runs it with standard output that takes no byte: /dev/full on Linux, a
// pipe nobody reads on Windows. `out` stays empty.
HostRun runHostWithOutputGone(const std::vector<std::string> &arguments);

#if !defined(_WIN32)
// The built tool and `arguments` as exec takes them.
class HostArgv {
public:
    explicit HostArgv(const std::vector<std::string> &arguments);
    char *const *data() { return pointers_.data(); }

private:
    std::vector<std::string> all_;
    std::vector<char *> pointers_;
};
#endif

// The lines of a text, without their newlines.
std::vector<std::string> linesOf(const std::string &text);

// Sets a variable of this process's environment, which the tool's runs
// inherit.
void setEnvironment(const char *name, const std::string &value);

// A time limit for check (--time-limit, seconds) that a hang reaches soon
// but a child that crashes does not: under wine a child takes a while to
// start and to crash.
#if defined(_WIN32)
constexpr char kShortLimit[] = "10";
#else
constexpr char kShortLimit[] = "1";
#endif

}  // namespace dorvelnix::host::testing
