#include "host/commands/keypad_entry/step_run.h"

#include "host/commands/keypad_entry/entry_output.h"
#include "host/commands/keypad_entry/plugin_results.h"
#include "host/process/plugin_crash.h"
#include "host/simulator/key_script.h"
#include "host/support/secret.h"

namespace dorvelnix::host {

std::optional<Failure> runStep(Session &session, int mode, Reveal reveal, StepRun &run,
                               const StepTold &told) {
    DeviceRecord *record = session.record();
    run.mode = mode;
    std::int32_t begun = 0;
    if (mode == DORVELNIX_MODE_1) {
        const PluginCall call("beginEntryMode1");
        begun = record->beginEntryMode1(record);
    } else {
        const PluginCall call("beginEntryMode2");
        begun = record->beginEntryMode2(record);
    }
    session.port->letKeypadCatchUp();
    run.begun = begun;
    run.beginMeaning = begun == kEntryStarted ? "the entry started" : "the port could not be opened";
    if (told.begun) {
        told.begun(run);
    }
    if (begun != kEntryStarted) {
        const std::string &why = session.serial().lastError();
        return Failure{kExitPortUnusable, why.empty() ? "the port could not be opened" : why};
    }

    const SerialPort &port = session.serial();
    for (int number = 1;; ++number) {
        char key = kNoKey;
        {
            const PluginCall call("readKey");
            key = record->readKey(record);
        }
        // readKey gives the same 0 for the key 0x00 and for a failed read;
        // the port can tell them apart.
        const bool keyZero =
            key == kNoKey && port.readFailure().kind == ReadFailure::Kind::None && port.lastReadGotBytes();
        if (key == kNoKey && !keyZero) {
            if (told.noKey) {
                const std::string why = readFailureText(port);
                told.noKey(number, why.empty() ? kNoFailedRead : why);
            }
            run.readFailed = true;
            break;
        }
        run.keys.push_back({keyShown(key, reveal), keyZero});
        if (told.key) {
            told.key(number, run);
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
    if (told.ended) {
        told.ended(run);
    }
    return run.readFailed ? std::optional<Failure>(noEntry(port, kNoFailedRead)) : finishRecording(session);
}

}  // namespace dorvelnix::host
