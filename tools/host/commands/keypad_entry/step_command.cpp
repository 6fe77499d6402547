#include "host/commands/keypad_entry/step_command.h"

#include <string>

#include "host/commands/cli/report.h"
#include "host/commands/keypad_entry/entry_json.h"
#include "host/commands/keypad_entry/plugin_results.h"
#include "host/commands/keypad_entry/session.h"
#include "host/commands/keypad_entry/step_run.h"
#include "host/console/console.h"
#include "host/support/secret.h"

namespace dorvelnix::host {

namespace {

// A line for each step as it happens, for a person.
StepTold textLines() {
    StepTold told;
    told.begun = [](const StepRun &run) {
        writeOut("beginEntryMode" + std::to_string(run.mode) + ": " + std::to_string(run.begun) + ", " +
                 run.beginMeaning + "\n");
    };
    told.key = [](int number, const StepRun &run) {
        const StepRun::Key &key = run.keys.back();
        std::string line =
            "key " + std::to_string(number) + ": " + key.shown +
            (key.asFailedRead ? " (readKey gives this key the result of a failed read; the port "
                                "read a key, so the entry goes on)\n"
                              : "\n");
        writeOut(line);
        secureWipe(line);
    };
    told.noKey = [](int number, const std::string &why) {
        writeOut("key " + std::to_string(number) + ": none, " + why + "\n");
    };
    told.ended = [](const StepRun &run) { writeOut("endEntry: " + std::to_string(*run.ended) + "\n"); };
    return told;
}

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
                               {"step", {DORVELNIX_MODE_1, DORVELNIX_MODE_2}, "1 or 2"});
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
    StepRun run;
    const Reveal reveal = options.reveal ? Reveal::Shown : Reveal::Masked;
    // With --json what happens goes into one object, printed at the end.
    const std::optional<Failure> failure =
        runStep(session, options.mode, reveal, run, options.json ? StepTold{} : textLines());
    return finishStep(run, failure, options.json);
}

}  // namespace dorvelnix::host
