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
    bool readFailed = false;
    for (int number = 1;; ++number) {
        char key = kNoKey;
        {
            const PluginCall call("readKey");
            key = record->readKey(record);
        }
        if (key == kNoKey) {
            writeOut("key " + std::to_string(number) + ": none, the read failed or timed out\n");
            readFailed = true;
            break;
        }
        std::string line = "key " + std::to_string(number) + ": " + keyShown(key, reveal) + "\n";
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
        const std::string &why = session.serial().lastError();
        return report({kExitEntryFailed, why.empty() ? "no entry: the keypad was silent past the time-out"
                                                     : "no entry: " + why});
    }
    return kExitOk;
}

}  // namespace dorvelnix::host
