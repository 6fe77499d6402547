#include "host/commands/keypad_entry/step_command.h"

#include <string>

#include "host/commands/cli/report.h"
#include "host/commands/keypad_entry/entry_json.h"
#include "host/commands/keypad_entry/entry_output.h"
#include "host/commands/keypad_entry/plugin_results.h"
#include "host/commands/keypad_entry/session.h"
#include "host/console/console.h"
#include "host/process/plugin_crash.h"
#include "host/simulator/key_script.h"
#include "host/support/secret.h"

namespace dorvelnix::host {

namespace {

// readKey gave 0, yet the port saw no read fail: a plug-in of its own ways.
constexpr char kNoFailedRead[] = "readKey returned 0, though no read failed";

// The run's end: its JSON object with --json, and the failure's line.
int finishStep(StepRun &run, const std::optional<Failure> &failure, bool json) {
    if (json) {
        std::string object = stepJson(run, failure);
        writeOut(object);
        secureWipe(object);
    }
    for (StepRun::Key &key : run.keys) {
        secureWipe(key.shown);
    }
    return failure ? report(*failure) : kExitOk;
}

}  // namespace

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
        if (options.json) {
            writeOut(failedRunJson("step", *failure));
        }
        return report(*failure);
    }
    DeviceRecord *record = session.record();
    // With --json the lines below go into one object, printed at the end.
    const bool text = !options.json;
    StepRun run;
    run.mode = options.mode;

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
    run.begun = begun;
    run.beginMeaning = begun == kEntryStarted ? "the entry started" : "the port could not be opened";
    if (text) {
        writeOut(std::string("beginEntryMode") + (mode1 ? "1" : "2") + ": " + std::to_string(begun) + ", " +
                 run.beginMeaning + "\n");
    }
    std::optional<Failure> failure;
    if (begun != kEntryStarted) {
        const std::string &why = session.serial().lastError();
        failure = Failure{kExitPortUnusable, why.empty() ? "the port could not be opened" : why};
        return finishStep(run, failure, options.json);
    }

    const Reveal reveal = options.reveal ? Reveal::Shown : Reveal::Masked;
    const SerialPort &port = session.serial();
    for (int number = 1;; ++number) {
        char key = kNoKey;
        {
            const PluginCall call("readKey");
            key = record->readKey(record);
        }
        const std::string numbered = "key " + std::to_string(number) + ": ";
        // readKey gives the same 0 for the key 0x00 and for a failed read;
        // the port can tell them apart.
        const bool keyZero =
            key == kNoKey && port.readFailure().kind == ReadFailure::Kind::None && port.lastReadGotBytes();
        if (key == kNoKey && !keyZero) {
            if (text) {
                const std::string why = readFailureText(port);
                writeOut(numbered + "none, " + (why.empty() ? kNoFailedRead : why) + "\n");
            }
            run.readFailed = true;
            break;
        }
        run.keys.push_back({keyShown(key, reveal), keyZero});
        if (text) {
            std::string line =
                numbered + run.keys.back().shown +
                (keyZero ? " (readKey gives this key the result of a failed read; the port read "
                           "a key, so the entry goes on)\n"
                         : "\n");
            writeOut(line);
            secureWipe(line);
        }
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
    run.ended = ended;
    if (text) {
        writeOut("endEntry: " + std::to_string(ended) + "\n");
    }
    if (run.readFailed) {
        failure = noEntry(port, kNoFailedRead);
    } else {
        failure = finishRecording(session);
    }
    return finishStep(run, failure, options.json);
}

}  // namespace dorvelnix::host
