#include "entry/step_command.h"

#include <cstdio>

#include "cli/report.h"
#include "entry/entry_json.h"
#include "entry/entry_output.h"
#include "entry/plugin_results.h"
#include "entry/session.h"
#include "simulator/key_script.h"
#include "support/plugin_crash.h"
#include "support/secret.h"

namespace dorvelnix::host {

namespace {

// The run's end: its JSON object with --json, and the failure's line.
int finishStep(StepRun &run, const std::optional<Failure> &failure, bool json) {
    if (json) {
        std::string object = stepJson(run, failure);
        std::fputs(object.c_str(), stdout);
        std::fflush(stdout);
        secureWipe(object);
    }
    for (std::string &key : run.keys) {
        secureWipe(key);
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
    Session session;
    if (auto failure = openSession(options, session)) {
        if (options.json) {
            std::fputs(failedRunJson("step", *failure).c_str(), stdout);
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
    run.begun = begun;
    run.beginMeaning = begun == kEntryStarted ? "the entry started" : "the port could not be opened";
    if (text) {
        std::printf("beginEntryMode%d: %d, %s\n", mode1 ? 1 : 2, begun, run.beginMeaning);
        std::fflush(stdout);
    }
    std::optional<Failure> failure;
    if (begun != kEntryStarted) {
        const std::string &why = session.serial().lastError();
        failure = Failure{kExitPortUnusable, why.empty() ? "the port could not be opened" : why};
        return finishStep(run, failure, options.json);
    }

    const Reveal reveal = options.reveal ? Reveal::Shown : Reveal::Masked;
    for (int number = 1;; ++number) {
        char key = kNoKey;
        {
            const PluginCall call("readKey");
            key = record->readKey(record);
        }
        if (key == kNoKey) {
            if (text) {
                std::printf("key %d: none, the read failed or timed out\n", number);
            }
            run.readFailed = true;
            break;
        }
        run.keys.push_back(keyShown(key, reveal));
        if (text) {
            std::printf("key %d: %s\n", number, run.keys.back().c_str());
            std::fflush(stdout);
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
        std::printf("endEntry: %d\n", ended);
        std::fflush(stdout);
    }
    if (run.readFailed) {
        const std::string &why = session.serial().lastError();
        failure = Failure{kExitEntryFailed, why.empty() ? "no entry: the keypad was silent past the time-out"
                                                        : "no entry: " + why};
    } else {
        failure = finishRecording(session);
    }
    return finishStep(run, failure, options.json);
}

}  // namespace dorvelnix::host
