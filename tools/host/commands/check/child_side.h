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

}  // namespace dorvelnix::host
