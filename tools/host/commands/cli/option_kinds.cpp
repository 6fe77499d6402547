/*
 * Turns option text into checked values and words the failure when it does not fit. The take
 * functions share one contract: on success they write the output and return nothing, and on
 * failure they return a usage Failure and leave the output as it was, so a caller's default
 * survives. The numeric ones go through wholeNumber, which checks form and range, and may then
 * compare the number with a table of allowed values. The help and completion texts for baud rates
 * and modes are built from tables too.
 */
#include "host/commands/cli/option_kinds.h"

#include <cerrno>
#include <cstdlib>

#include "host/commands/cli/command_line.h"
#include "host/line/line_settings.h"
#include "host/loader/host_device.h"
#include "host/port/serial_device.h"
#include "host/port/serial_port.h"
#include "host/port/usb_port.h"

namespace dorvelnix::host {
namespace {

constexpr long kMostDelayMs = 60'000;
constexpr long kMostUnitMs = 60'000;

}  // namespace

const char kRecordHelp[] =
    "write the session to FILE as JSON lines, entry characters masked (shown with --reveal)";

std::string baudHelp() {
    return "serial speed, raw 8N1, one of " + supportedBaudRates() + " (default " +
           std::to_string(kDefaultBaud) + ")";
}

std::vector<std::string> baudValues() {
    std::vector<std::string> values;
    for (const long baud : kBaudRates) {
        values.push_back(std::to_string(baud));
    }
    return values;
}

std::vector<std::string> modeValues(const ModeSet &modes) {
    std::vector<std::string> values;
    for (const std::int16_t mode : modes.modes) {
        values.push_back(std::to_string(mode));
    }
    return values;
}

Failure usage(const std::string &why) {
    return {kExitUsage, why + " (see " + std::string(kProgram) + " --help)"};
}

std::string inQuotes(const std::string &value) { return "'" + value + "'"; }

std::optional<long> wholeNumber(std::string_view text, long lowest, long highest) {
    // Empty text has to be refused here: strtol would give 0 with end on the terminator, which
    // looks like a valid zero.
    if (text.empty() || text.size() > 12) {
        return std::nullopt;
    }
    // A string_view need not end in a zero byte, which strtol relies on.
    const std::string copy(text);
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(copy.c_str(), &end, 10);
    // errno, cleared beforehand because strtol never resets it, catches a value too large for
    // long; a non-zero *end catches leftover text, so "12ms" stops at the m and is refused.
    if (errno != 0 || *end != '\0' || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> unsignedNumber(const std::string &text) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. The digits-only test matters
    // because strtoull accepts "-1" and wraps it to a huge number.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Twenty digits can still be too many: 99999999999999999999 passes the checks above and is
    // stopped by errno.
    if (errno != 0 || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

std::optional<Failure> takeMode(const std::string &given, const ModeSet &modes, std::int16_t &mode) {
    // The bounds are those of int16_t. Text that is no number leaves this empty, matches no mode
    // and ends in the same failure as a mode not in the set.
    const auto number = wholeNumber(given, -32768, 32767);
    for (const std::int16_t allowed : modes.modes) {
        if (number && *number == allowed) {
            mode = allowed;
            return std::nullopt;
        }
    }
    return usage("unknown --mode " + inQuotes(given) + " (" + modes.command + " takes " + modes.listed + ")");
}

std::optional<Failure> takePluginPath(const std::string &given, std::string &path) {
    if (given.empty()) {
        return usage("empty --plugin '' (give the plug-in's file)");
    }
    path = given;
    return std::nullopt;
}

std::optional<Failure> takeKeyDelay(const std::string &given, std::chrono::milliseconds &delay) {
    const auto ms = wholeNumber(given, 0, kMostDelayMs);
    if (!ms) {
        return usage("bad --key-delay " + inQuotes(given) + " (milliseconds, 0 to 60000)");
    }
    delay = std::chrono::milliseconds(*ms);
    return std::nullopt;
}

std::optional<Failure> takeSerialDevice(const std::string &given, std::string &device) {
    if (given.empty()) {
        return usage(std::string("empty --port '' (give the serial device, e.g. --port ") + kExamplePort +
                     ")");
    }
    std::string error;
    // The USB name is parsed only to check it; the text itself is what gets stored. Other names
    // pass unchecked apart from being non-empty.
    if (namesUsbPort(given) && !parseUsbIdentity(given, error)) {
        return usage("--port: " + error);
    }
    device = given;
    return std::nullopt;
}

std::optional<Failure> takeBaud(const std::string &given, long &baud) {
    // The range is only a coarse bound; supportedBaud makes the real choice.
    const auto number = wholeNumber(given, 1, 100'000'000);
    if (!number || !supportedBaud(*number)) {
        return usage("unsupported --baud " + inQuotes(given) + " (one of " + supportedBaudRates() + ")");
    }
    baud = *number;
    return std::nullopt;
}

std::optional<Failure> takeTimeoutUnit(const std::string &given, std::chrono::milliseconds &unit) {
    // Zero is refused here, though --key-delay accepts it.
    const auto ms = wholeNumber(given, 1, kMostUnitMs);
    if (!ms) {
        return usage("bad --timeout-unit-ms " + inQuotes(given) + " (milliseconds, 1 to 60000)");
    }
    unit = std::chrono::milliseconds(*ms);
    return std::nullopt;
}

std::optional<Failure> takeRecordPath(const std::string &given, std::string &path) {
    if (given.empty()) {
        return usage("empty --record '' (give the recording's file)");
    }
    path = given;
    return std::nullopt;
}

}  // namespace dorvelnix::host
