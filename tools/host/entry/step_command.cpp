#include "entry/step_command.h"

#include <string>

#include "cli/report.h"
#include "entry/entry_output.h"
#include "entry/plugin_results.h"
#include "entry/session.h"
#include "simulator/key_script.h"
#include "support/console.h"
#include "support/plugin_crash.h"
#include "support/secret.h"

namespace dorvelnix::host {

EntryCommandOptions stepOptions(CommandLine &commandLine) {
    return EntryCommandOptions(commandLine, "step",
                               "run a stepwise entry: begin, readKey until an ending key or a failed read, "
                               "endEntry",
                               {"step", {1, 2}, "1 or 2"});
}

int stepCommand(EntryOptions &options) {
    options.keyTimeout = kLongReadTimeout;
    Session session;
    if (auto failure = openSession(options, session)) {
        return report(*failure);
    }
    DeviceRecord *record = session.record();

    const bool mode1 = options.mode == 1;
    std::int32_t begun = 0;
    if (mode1) {
        const PluginCall call("beginEntryMode1");
        begun = record->beginEntryMode1(record);
    } else {
        const PluginCall call("beginEntryMode2");
        begun = record->beginEntryMode2(record);
    }
    session.port->letKeypadCatchUp();
    writeOut(std::string("beginEntryMode") + (mode1 ? "1" : "2") + ": " + std::to_string(begun) + ", " +
             (begun == kEntryStarted ? "the entry started" : "the port could not be opened") + "\n");
    if (begun != kEntryStarted) {
        const std::string &why = session.serial().lastError();
        return report({kExitPortUnusable, why.empty() ? "the port could not be opened" : why});
    }

    const Reveal reveal = options.reveal ? Reveal::Shown : Reveal::Masked;
    const SerialPort &port = session.serial();
    bool readFailed = false;
    for (int number = 1;; ++number) {
        char key = kNoKey;
        {
            const PluginCall call("readKey");
            key = record->readKey(record);
        }
        const std::string shown = "key " + std::to_string(number) + ": ";
        if (key == kNoKey && port.readFailure().kind == ReadFailure::Kind::None && port.lastReadGotBytes()) {
            // readKey gives the same 0 for the key 0x00 and for a failed
            // read; the port can tell them apart.
            writeOut(shown + keyShown(key, reveal) +
                     " (readKey gives this key the result of a failed read; the port read a key, so the "
                     "entry goes on)\n");
            continue;
        }
        if (key == kNoKey) {
            const std::string why = readFailureText(port);
            writeOut(shown + "none, " + (why.empty() ? "readKey returned 0, though no read failed" : why) +
                     "\n");
            readFailed = true;
            break;
        }
        std::string line = shown + keyShown(key, reveal) + "\n";
        writeOut(line);
        secureWipe(line);
        const bool last = endsEntry(key);
        secureWipe(&key, sizeof key);
        if (last) {
            break;
        }
    }
    std::int32_t ended = 0;
    {
        const PluginCall call("endEntry");
        ended = record->endEntry(record);
    }
    writeOut("endEntry: " + std::to_string(ended) + "\n");
    if (readFailed) {
        return report(noEntry(port, "readKey returned 0, though no read failed"));
    }
    return kExitOk;
}

}  // namespace dorvelnix::host
