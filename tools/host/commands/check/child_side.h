// The child's side of check's isolation: this program started afresh with
// kIsolatedWorkOption, the name of a piece of work and its arguments
// (check/check_rows.h), telling its parent what it found
// (check/child_report.h).
#pragma once

#include <string>
#include <vector>

#include "host/commands/check/child_report.h"

namespace dorvelnix::host {

// The tool started as such a child: `arguments` follow kIsolatedWorkOption.
int isolatedWorkCommand(const std::vector<std::string> &arguments);

// Runs the work `arguments` name, telling `report` what it finds; also in
// this process, for --in-process. False when they name no work.
bool runWork(const std::vector<std::string> &arguments, ChildReportWriter &report);

// The probe's row, and how its verdict begins when the library does not
// load, has no addDevice or gives no record (check/probe.h).
constexpr char kProbeRow[] = "probe";
constexpr char kLoadProblem[] = "load:";
constexpr char kExportProblem[] = "export:";
constexpr char kNullRecord[] = "null:";
// The probe's facts: a record was taken; the device type it gave.
constexpr char kRecordFact[] = "record";
constexpr char kDeviceTypeFact[] = "device-type";

// A generated part's facts: the session it is in (the one it failed in, once
// it fails), and that the failure was a hang.
constexpr char kSessionFact[] = "session";
constexpr char kHangFact[] = "hang";

// One step of shrinking a generated session that ends its child (a crash, an
// exit, an exception, a hang), every candidate in a child of its own:
// "generated-shrink PATH INDEX SEED HANG-LIMIT-MS ATTEMPTS -ANSWERS". ANSWERS
// holds the parent's judgement of each run so far, '1' for one that ended
// the same way; the first is the session as generated. The child replays
// them and runs the next candidate, whose verdict on kShrinkRow says how it
// went unless it ended the child; once no candidate is left, kShrunkFact
// holds the smallest as a script.
constexpr char kShrinkWork[] = "generated-shrink";
constexpr char kShrinkRow[] = "generated/shrink";
constexpr char kShrunkFact[] = "shrunk";
// kShrinkRow's verdict on a candidate that hung, or that failed otherwise.
constexpr char kShrinkHung[] = "hung";
constexpr char kShrinkOtherFailure[] = "failed otherwise";

// How a row's verdict begins when an exception came out of the plug-in.
constexpr char kExceptionOut[] =
    "an exception came out of the plug-in, which ends a host written in C: no operation may let one out";

}  // namespace dorvelnix::host
