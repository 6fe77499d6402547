// How the host shows an entry: each character as '*' unless the person asked
// for the characters themselves, control keys by name.
#pragma once

#include <cstddef>
#include <string>

#include "host/port/serial_port.h"
#include "host/support/exit_codes.h"
#include "host/support/secret.h"

namespace dorvelnix::host {

// One key as shown in a stepwise entry, e.g. "*", "<clear>", "7".
std::string keyShown(char key, Reveal reveal);

// An entry of `count` characters as shown, masked or not, e.g. "****",
// "1234" or "12<0xff>"; the caller wipes it.
std::string shownEntry(const char *characters, std::size_t count, Reveal reveal);

// Why a read failed, as the port saw it: "no key came within 60 units of
// 100 ms = 6 s", "the entry was interrupted by SIGINT", "the port failed";
// empty when no read failed.
std::string readFailureText(const SerialPort &port);

// The failure of an entry that got no result, as the port saw it: "no
// entry: interrupted by SIGINT", "no entry: read /dev/ttyUSB0: the line
// hung up", ...; `otherwise` when the port saw no failed read.
Failure noEntry(const SerialPort &port, const std::string &otherwise);

}  // namespace dorvelnix::host
