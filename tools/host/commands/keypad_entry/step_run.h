// A stepwise entry on an open session: beginEntryMode1 or 2, readKey until
// a key ends the entry or a read fails, endEntry. What happens is told as it
// happens, so that a person sees each key as it is typed; how it is shown is
// the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/commands/keypad_entry/entry_json.h"
#include "host/commands/keypad_entry/session.h"
#include "host/line/shown_bytes.h"
#include "host/support/exit_codes.h"

namespace dorvelnix::host {

// readKey gave 0, yet the port saw no read fail: a plug-in of its own ways.
constexpr char kNoFailedRead[] = "readKey returned 0, though no read failed";

// Each may be empty.
struct StepTold {
    // The entry was begun: `run.begun` and `run.beginMeaning` say how.
    std::function<void(const StepRun &run)> begun;
    // Key `number` (from 1) was read: the last of `run.keys`.
    std::function<void(int number, const StepRun &run)> key;
    // Read `number` gave no key, for the reason `why`.
    std::function<void(int number, const std::string &why)> noKey;
    // endEntry returned `run.ended`.
    std::function<void(const StepRun &run)> ended;
};

// Runs the entry in `mode` (DORVELNIX_MODE_1 or 2) into `run`, its keys shown as `reveal`
// says; the failure, if any, is the run's end.
std::optional<Failure> runStep(Session &session, int mode, Reveal reveal, StepRun &run, const StepTold &told);

}  // namespace dorvelnix::host
