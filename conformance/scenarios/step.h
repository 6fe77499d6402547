// The step machinery of the scenarios: one operation on one record through
// a fresh scripted port, checked for its result, its port calls and what it
// left in the caller's buffer; a case is a row of such steps on one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conformance/port/scripted_port.h"
#include "conformance/scenarios/scenarios.h"
#include "dorvelnix.h"

namespace dorvelnix::conformance::steps {

enum class Operation { ReadPin, BeginEntryMode1, BeginEntryMode2, ReadKey, EndEntry };

struct Step {
    Operation operation;
    std::int16_t mode;  // readPin only
    PortScript port;
    std::int32_t result;  // readKey: the byte as 0 to 255
    std::string trace;
    std::string buffer = {};  // readPin: what the buffer starts with afterwards
};

struct ProtocolCase {
    std::string id;           // "whole-entry/mode-1"
    Clause clause;            // the clause of the contract it judges
    std::string description;  // what a sound plug-in does
    std::vector<Step> steps;
};

// Runs one step on `record`: empty when it behaved, otherwise what differed,
// one line each (the result; the first port call that differs, with both
// traces; the buffer's bytes got and wanted).
std::string runStep(DeviceRecord &record, const Step &step);

// The parts of runStep, for a host that lends the record a port or a buffer
// of its own: the step's operation called on `record` as it stands (readPin
// into `buffer`), with its result as Step::result has it...
std::int32_t callStep(DeviceRecord &record, const Step &step, char *buffer);
// ...and what differed from the step: the result, then the port calls
// (`trace`), then `bufferDifference` when it is not empty.
std::string judgeStep(const Step &step, std::int32_t result, const std::string &trace,
                      std::string bufferDifference = {});

// What a step does, for a report: "readPin(record, buffer, mode 257); the
// port: open -> 0, keys ...".
std::string describeStep(const Step &step);

// Where two traces part: the first call that differs, then both traces.
// Empty when they are the same.
std::string traceDifference(const std::string &got, const std::string &wanted);

// A record from the plug-in's addDevice; null, with `why` set, when there
// is none.
DeviceRecord *newRecord(ScenarioContext &context, std::string &why);

// Runs every step of a case on one fresh record; the first step that
// misbehaves says what differed, then what was done (the steps before it
// too).
Result runCase(ScenarioContext &context, const ProtocolCase &protocolCase);

// --- Building steps. ---

// A string literal with its zero bytes: bytes("\x00\xff").
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// A whole entry whose port opens: start command, flush, reads, end, close.
std::string entry(const char *start, int readCount, std::int32_t timeout = 60);

Step readPin(std::int16_t mode, PortScript port, std::int16_t result, std::string buffer, std::string trace);
Step stepwise(Operation operation, PortScript port, std::int32_t result, std::string trace);

// A port that opens, closes and reads `typed` one byte at a time.
PortScript keys(std::string typed);

}  // namespace dorvelnix::conformance::steps
