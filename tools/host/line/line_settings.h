// The settings of every serial line the tool uses, the host's port and the
// simulated pad's alike: raw 8 data bits, no parity, one stop bit, no flow
// control of any kind, at one of the baud rates below. How a platform puts
// a line into them: platform/*/line_settings.h.
#pragma once

namespace dorvelnix::host {

// The baud rates every platform's serial code takes, lowest first.
constexpr long kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace dorvelnix::host
