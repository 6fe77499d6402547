// The kinds of option value several commands take, read the same way
// everywhere, and the one-line failure that names the option and the value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/support/exit_codes.h"

namespace dorvelnix::host {

// A bad command line: exit code 2, the reason and where to look.
Failure usage(const std::string &why);

// "'value'".
std::string inQuotes(const std::string &value);

// A decimal number from `lowest` to `highest`, nothing else.
std::optional<long> wholeNumber(std::string_view text, long lowest, long highest);
// A decimal number 0 or more that fits 64 bits.
std::optional<std::uint64_t> unsignedNumber(const std::string &text);

// The entry modes a command takes, e.g. {"read-pin", {1, 2, 11, 22}, "1, 2, 11 or 22"}.
struct ModeSet {
    const char *command;
    std::vector<std::int16_t> modes;
    const char *listed;
};

// Each takes the value given for its option; the failure says why it is
// not one.
std::optional<Failure> takeMode(const std::string &given, const ModeSet &modes, std::int16_t &mode);
std::optional<Failure> takePluginPath(const std::string &given, std::string &path);
std::optional<Failure> takeKeyDelay(const std::string &given, std::chrono::milliseconds &delay);
std::optional<Failure> takeSerialDevice(const std::string &given, std::string &device);
std::optional<Failure> takeBaud(const std::string &given, long &baud);
std::optional<Failure> takeTimeoutUnit(const std::string &given, std::chrono::milliseconds &unit);
std::optional<Failure> takeRecordPath(const std::string &given, std::string &path);

// The hidden option that points the port listing at a made-up system (a
// directory holding sys/ and dev/), for tests.
constexpr char kSystemRootOption[] = "--root";

// What --help says of options several commands take.
extern const char kRecordHelp[];
std::string baudHelp();
// The baud rates --baud takes, and the modes of `modes`, as the completion
// offers them.
std::vector<std::string> baudValues();
std::vector<std::string> modeValues(const ModeSet &modes);

}  // namespace dorvelnix::host
