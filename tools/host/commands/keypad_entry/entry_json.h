// read-pin --json and step --json: the whole run as one JSON object on
// standard output, for scripts. The entry's characters appear only when
// the person asked for them (--reveal); a masked object says how many
// there were and nothing else of them. A failure adds "error", the same
// line standard error gets.
//
//   {"schemaVersion": 1, "command": "read-pin", "mode": 1, "result": 4,
//    "meaning": "the entry ended normally", "count": 4}
//   {"schemaVersion": 1, "command": "step", "mode": 2, "begin": 0, "beginMeaning": "the entry started",
//    "keys": [{"number": 1, "name": "*"}, {"number": 2, "name": "<enter>"}], "count": 2,
//    "endedBy": "<enter>", "end": 0}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/support/exit_codes.h"
#include "host/support/secret.h"

namespace dorvelnix::host {

struct ReadPinRun {
    std::int16_t mode = 1;
    std::int16_t result = 0;
    const char *meaning = "";
    const char *characters = nullptr;  // the buffer, `count` characters of it
    std::size_t count = 0;
};

struct StepRun {
    int mode = 1;
    std::int32_t begun = 0;
    const char *beginMeaning = "";
    struct Key {
        std::string shown;  // "*", "<enter>", or the character revealed
        // readKey gave it 0, the result of a failed read, though the port
        // read a key (the byte 0x00): the entry went on.
        bool asFailedRead = false;
    };
    std::vector<Key> keys;
    bool readFailed = false;
    std::optional<std::int32_t> ended;  // endEntry's result, once called
};

std::string readPinJson(const ReadPinRun &run, Reveal reveal, const std::optional<Failure> &failure);
std::string stepJson(const StepRun &run, const std::optional<Failure> &failure);
// A run that ended before its entry: {"schemaVersion": 1, "command": ..., "error": ...}.
std::string failedRunJson(const char *command, const Failure &failure);

}  // namespace dorvelnix::host
