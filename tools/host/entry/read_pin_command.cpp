#include "entry/read_pin_command.h"

#include <cstdio>

#include "cli/report.h"
#include "entry/entry_json.h"
#include "entry/entry_output.h"
#include "entry/plugin_results.h"
#include "entry/session.h"
#include "support/plugin_crash.h"
#include "support/secret.h"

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

const char *meaning(std::int16_t result) {
    if (result >= 0 && static_cast<std::size_t>(result) <= kEntryCapacity) {
        return "the entry ended normally";
    }
    switch (result) {
        case kOpenFailed:
            return "the port could not be opened";
        case kReadFailed:
            return "a read did not report one byte: the keypad was silent past the time-out, or the port "
                   "failed";
        default:
            return "not a result readPin may return";
    }
}

}  // namespace

EntryCommandOptions readPinOptions(CommandLine &commandLine) {
    return EntryCommandOptions(commandLine, "read-pin", "read one whole entry through readPin",
                               {"read-pin", {1, 2, 11, 22}, "1, 2, 11 or 22"});
}

int readPinCommand(EntryOptions &options) {
    Session session;
    if (auto failure = openSession(options, session)) {
        if (options.json) {
            std::fputs(failedRunJson("read-pin", *failure).c_str(), stdout);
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
    const std::string &portError = session.serial().lastError();
    if (result == kOpenFailed) {
        failure = Failure{kExitPortUnusable, portError.empty() ? "the port could not be opened" : portError};
    } else if (!entered) {
        failure = Failure{kExitEntryFailed, portError.empty() ? "no entry: " + std::string(meaning(result))
                                                              : "no entry: " + portError};
    } else {
        failure = finishRecording(session);
    }

    const Reveal reveal = options.reveal ? Reveal::Shown : Reveal::Masked;
    if (options.json) {
        std::string json =
            readPinJson({options.mode, result, meaning(result), buffer.data(), count}, reveal, failure);
        std::fputs(json.c_str(), stdout);
        secureWipe(json);
    } else {
        std::printf("readPin (mode %d): %d, %s\n", options.mode, result, meaning(result));
        std::printf("characters: %zu\n", count);
        std::printf("entry: ");
        printEntry(buffer.data(), count, reveal);
        std::printf("\n");
    }
    std::fflush(stdout);
    return failure ? report(*failure) : kExitOk;
}

}  // namespace dorvelnix::host
