// ports: the serial ports present, with their USB identity, as lines or as
// one JSON object.
#pragma once

#include <optional>
#include <string>

#include "host/commands/cli/command_line.h"
#include "host/port/usb_port.h"

namespace dorvelnix::host {

struct PortsOptions {
    bool json = false;
    std::string root;                // tests only: where sys/ and dev/ are looked for
    std::optional<UsbIdentity> usb;  // only the ports of this USB device
};

// ports on the command line, with its options as given.
class PortsCommandOptions {
public:
    explicit PortsCommandOptions(CommandLine &commandLine);
    PortsCommandOptions(const PortsCommandOptions &) = delete;
    PortsCommandOptions &operator=(const PortsCommandOptions &) = delete;

    bool given() const;
    std::optional<Failure> take(PortsOptions &options);

private:
    CLI::App &command_;
    bool json_ = false;
    std::string root_, usb_;
};

// Returns the exit code, having printed what went wrong by then.
int portsCommand(const PortsOptions &options);

}  // namespace dorvelnix::host
