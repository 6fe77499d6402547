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

// Standard input is empty; a run that takes longer than `longest` is killed.
constexpr std::chrono::seconds kLongestHostRun{60};
HostRun runHost(const std::vector<std::string> &arguments, std::chrono::seconds longest = kLongestHostRun);

// The lines of a text, without their newlines.
std::vector<std::string> linesOf(const std::string &text);

}  // namespace dorvelnix::host::testing
