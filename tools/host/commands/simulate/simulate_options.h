// The options of `dorvelnix-host simulate`: where the simulated PIN pad
// sits, where its keys come from, how long it serves and what it shows.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/commands/cli/command_line.h"
#include "host/commands/cli/key_options.h"
#include "host/simulator/key_source.h"
#include "host/simulator/pad_protocol.h"
#include "host/simulator/simulator_link.h"

namespace dorvelnix::host {

// After a start command the pad waits this long before it types.
constexpr std::chrono::milliseconds kDefaultSettle = PadProtocol::kFlushGrace;

// Its key scripts serve one entry each in turn, the first again after the
// last; one alone serves every entry.
struct SimulateOptions : KeySource {
    std::string replayPath;  // a recording to play back
    char replayDigit = '0';  // what a masked entry character plays as
    std::chrono::milliseconds settle = kDefaultSettle;
    std::optional<std::size_t> entries;  // serve this many, then end; by default until interrupted
    std::string linkPath;                // a symbolic link to the pseudo-terminal
    LinkPlace place;                     // a pseudo-terminal or pipe of its own, a named pipe, a serial port
    bool trace = false;
    bool reveal = false;
    std::string recordPath;
    std::string systemRoot;  // tests only: where a USB identity's port is looked for
};

// simulate on the command line, with its options as given.
class SimulateCommandOptions {
public:
    explicit SimulateCommandOptions(CommandLine &commandLine);
    // The parser holds the addresses of the values below.
    SimulateCommandOptions(const SimulateCommandOptions &) = delete;
    SimulateCommandOptions &operator=(const SimulateCommandOptions &) = delete;

    // Whether the command line named simulate.
    bool given() const;
    // Reads the values given into `options`; the failure names the first bad one.
    std::optional<Failure> take(SimulateOptions &options);

private:
    CLI::App &command_;
    // As given, before they are understood.
    KeyOptions keys_;
    std::string replay_, replayDigit_, settle_, entries_, link_, port_, baud_, pipe_, record_, root_;
    bool trace_ = false, reveal_ = false;
};

}  // namespace dorvelnix::host
