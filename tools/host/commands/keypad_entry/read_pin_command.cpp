#include "host/commands/keypad_entry/read_pin_command.h"

#include <string>

#include "host/commands/cli/report.h"
#include "host/commands/keypad_entry/entry_json.h"
#include "host/commands/keypad_entry/entry_output.h"
#include "host/commands/keypad_entry/plugin_results.h"
#include "host/commands/keypad_entry/session.h"
#include "host/console/console.h"
#include "host/process/plugin_crash.h"
#include "host/support/secret.h"

namespace dorvelnix::host {
namespace {

// The caller's buffer of a whole entry, wiped however the read ends.
class EntryBuffer {
public:
    EntryBuffer() = default;
    ~EntryBuffer() { secureWipe(bytes_, sizeof bytes_); }
    EntryBuffer(const EntryBuffer &) = delete;
    EntryBuffer &operator=(const EntryBuffer &) = delete;
    char *data() { return bytes_; }

private:
    char bytes_[kEntryCapacity] = {};
};

std::string meaning(std::int16_t result, const SerialPort &port) {
    if (result >= 0 && static_cast<std::size_t>(result) <= kEntryCapacity) {
        return "the entry ended normally";
    }
    switch (result) {
        case kOpenFailed:
            return "the port could not be opened";
        case kReadFailed:
            if (std::string why = readFailureText(port); !why.empty()) {
                return why;
            }
            return "a read did not report one byte";
        default:
            return "not a result readPin may return";
    }
}

}  // namespace

EntryCommandOptions readPinOptions(CommandLine &commandLine) {
    return EntryCommandOptions(
        commandLine, "read-pin", "read one whole entry through readPin",
        {"read-pin",
         {DORVELNIX_MODE_1, DORVELNIX_MODE_2, DORVELNIX_MODE_1_LONG_WAIT, DORVELNIX_MODE_2_LONG_WAIT},
         "1, 2, 11 or 22"});
}

int readPinCommand(EntryOptions &options) {
    // A fresh load: the long time-out only where this entry raises it.
    options.keyTimeout =
        options.mode == DORVELNIX_MODE_1_LONG_WAIT || options.mode == DORVELNIX_MODE_2_LONG_WAIT
            ? kLongReadTimeout
            : kShortReadTimeout;
    Session session;
    if (auto failure = openSession(options, session)) {
        if (options.json) {
            writeOut(failedRunJson("read-pin", *failure));
        }
        return report(*failure);
    }
    DeviceRecord *record = session.record();

    EntryBuffer buffer;
    std::int16_t result = 0;
    {
        const PluginCall call("readPin");
        result = record->readPin(record, buffer.data(), options.mode);
    }
    session.port->stopKeypad();
    const bool entered = result >= 0 && static_cast<std::size_t>(result) <= kEntryCapacity;
    const std::size_t count = entered ? static_cast<std::size_t>(result) : 0;

    std::optional<Failure> failure;
    const std::string said = meaning(result, session.serial());
    const std::string &portError = session.serial().lastError();
    if (result == kOpenFailed) {
        failure = Failure{kExitPortUnusable, portError.empty() ? "the port could not be opened" : portError};
    } else if (!entered) {
        failure = noEntry(session.serial(), said);
    } else {
        failure = finishRecording(session);
    }

    const Reveal reveal = options.reveal ? Reveal::Shown : Reveal::Masked;
    std::string shown;
    if (options.json) {
        shown = readPinJson({options.mode, result, said.c_str(), buffer.data(), count}, reveal, failure);
    } else {
        shown = "readPin (mode " + std::to_string(options.mode) + "): " + std::to_string(result) + ", " +
                said + "\ncharacters: " + std::to_string(count) + "\nentry: ";
        std::string entry = shownEntry(buffer.data(), count, reveal);
        shown += entry;
        shown += '\n';
        secureWipe(entry);
    }
    writeOut(shown);
    secureWipe(shown);
    return failure ? report(*failure) : kExitOk;
}

}  // namespace dorvelnix::host
