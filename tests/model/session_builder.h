// Sessions written by hand for the tests: a host action per call, keys as a
// string.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "conformance/model/session.h"

namespace dorvelnix::model::testing {

// Builds the actions of a test session as plain values, so a test can list them in the order the
// host should take them. Each builder starts from a default Action and sets what its kind needs.
// Attach and readPin build on the more general addDevice and operation, and sessionOf wraps the
// finished list.
inline Action addDevice(int record, int handle = 0, int table = 0) {
    Action action;
    action.kind = ActionKind::AddDevice;
    action.record = record;
    action.handle = handle;
    action.table = table;
    // Record 0 gets fill 1 and record 1 gets fill 2, so records with different numbers carry
    // different fills. Attach inherits this.
    action.fill = static_cast<std::uint32_t>(record) + 1;
    return action;
}

inline Action attach(int record, int handle, int table) {
    Action action = addDevice(record, handle, table);
    action.kind = ActionKind::Attach;
    return action;
}

// Every byte of `keys` read with success, then `after` as the next read.
inline std::vector<ReadReply> keyReads(const std::string &keys, ReadReply after = kReadPastScript) {
    std::vector<ReadReply> reads;
    for (const char key : keys) {
        // The cast keeps a key such as 0x82 at 130 where char is signed, instead of a negative
        // number.
        reads.push_back({1, static_cast<std::uint8_t>(key), false});
    }
    // Added even when keys is empty, so the script has at least one reply.
    reads.push_back(after);
    return reads;
}

inline Action operation(ActionKind kind, int record, std::vector<ReadReply> reads = {}) {
    Action action;
    action.kind = kind;
    action.record = record;
    action.port.reads = std::move(reads);
    return action;
}

inline Action readPin(int record, std::int16_t mode, const std::string &keys, std::uint32_t fill = 7) {
    Action action = operation(ActionKind::ReadPin, record, keyReads(keys));
    action.mode = mode;
    action.fill = fill;
    return action;
}

inline Action deviceType(int record) {
    Action action;
    action.kind = ActionKind::GetDeviceType;
    action.record = record;
    return action;
}

inline Action reload() {
    Action action;
    action.kind = ActionKind::Reload;
    return action;
}

inline Action parallel(std::vector<Action> threads, std::vector<std::uint8_t> turns) {
    Action action;
    action.kind = ActionKind::Parallel;
    action.threads = std::move(threads);
    action.turns = std::move(turns);
    return action;
}

inline Session sessionOf(std::vector<Action> actions) { return Session{std::move(actions)}; }

}  // namespace dorvelnix::model::testing
