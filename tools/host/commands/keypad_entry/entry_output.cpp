#include "host/commands/keypad_entry/entry_output.h"

#include "conformance/text/hex.h"
#include "host/process/interruption.h"
#include "host/simulator/key_script.h"

namespace dorvelnix::host {
namespace {

constexpr char kMask = '*';

bool printableCharacter(char c) { return c >= 0x20 && c < 0x7f; }

// Hands `put` each character as shown: '*', itself, or "<0xNN>".
template <typename Put>
void showEach(const char *characters, std::size_t count, Reveal reveal, Put put) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = characters[i];
        if (reveal == Reveal::Masked) {
            put(&kMask, 1);
        } else if (printableCharacter(c)) {
            put(&c, 1);
        } else {
            const std::string byte = "<0x" + conformance::hexByte(c) + ">";
            put(byte.data(), byte.size());
        }
    }
}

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

std::string shownEntry(const char *characters, std::size_t count, Reveal reveal) {
    std::string shown;
    showEach(characters, count, reveal,
             [&shown](const char *text, std::size_t length) { shown.append(text, length); });
    return shown;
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
