#include "entry/entry_output.h"

#include "simulator/key_script.h"
#include "support/console.h"
#include "support/interruption.h"
#include "text/hex.h"

namespace dorvelnix::host {
namespace {

constexpr char kMask = '*';

bool printableCharacter(char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

std::string keyShown(char key, Reveal reveal) {
    if (auto name = controlKeyName(key)) {
        return *name;
    }
    if (reveal == Reveal::Masked) {
        return std::string(1, kMask);
    }
    if (printableCharacter(key)) {
        return std::string(1, key);
    }
    return "<0x" + conformance::hexByte(key) + ">";
}

void printEntry(const char *characters, std::size_t count, Reveal reveal) {
    std::string line = "entry: ";
    line.reserve(line.size() + count * 6 + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const char c = characters[i];
        if (reveal == Reveal::Masked) {
            line += kMask;
        } else if (printableCharacter(c)) {
            line += c;
        } else {
            line += "<0x" + conformance::hexByte(c) + ">";
        }
    }
    line += '\n';
    writeOut(line);
    secureWipe(line);
}

std::string readFailureText(const SerialPort &port) {
    const ReadFailure &failure = port.readFailure();
    switch (failure.kind) {
        case ReadFailure::Kind::TimedOut:
            return "no key came within " + timeoutText(failure.timeout, port.timeoutUnit());
        case ReadFailure::Kind::Interrupted:
            return std::string("the entry was interrupted by ") + signalName(failure.signal);
        case ReadFailure::Kind::Failed:
            return "the port failed";
        case ReadFailure::Kind::None:
            break;
    }
    return {};
}

Failure noEntry(const SerialPort &port, const std::string &otherwise) {
    const ReadFailure &failure = port.readFailure();
    switch (failure.kind) {
        case ReadFailure::Kind::Interrupted:
            return {kExitEntryFailed, std::string("no entry: interrupted by ") + signalName(failure.signal)};
        case ReadFailure::Kind::Failed:
            if (!port.lastError().empty()) {
                return {kExitEntryFailed, "no entry: " + port.lastError()};
            }
            break;
        case ReadFailure::Kind::TimedOut:
        case ReadFailure::Kind::None:
            break;
    }
    const std::string why = readFailureText(port);
    return {kExitEntryFailed, "no entry: " + (why.empty() ? otherwise : why)};
}

}  // namespace dorvelnix::host
