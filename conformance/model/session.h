// A session: what a host does with a plug-in, in order, and what its port
// answers. The model predicts from a session what a sound plug-in does; the
// generated phase runs the same session against a real one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/model/port_call.h"

namespace dorvelnix::model {

// What the port does on one read. A read reporting 1 always stores `byte`;
// any other result stores it only when `storesOnFailure` says so.
struct ReadReply {
    std::int32_t result = 1;
    std::uint8_t byte = 0;
    bool storesOnFailure = false;

    bool stores() const { return result == 1 || storesOnFailure; }
};

// The port's answers during one device operation, per kind of call and in
// order. Once a list is used up, the port answers as `defaultReply` says.
struct PortReplies {
    std::vector<std::int32_t> opens;
    std::vector<std::int32_t> closes;
    std::vector<std::int32_t> writes;
    std::vector<std::int32_t> flushes;
    std::vector<ReadReply> reads;
};

// Answers past the end of a list: open, close and flush 0, write the count
// it was given, read a failure that stores nothing.
std::int32_t defaultReply(PortCallKind kind, std::int32_t count);
inline constexpr ReadReply kReadPastScript{0, 0, false};

std::int32_t replyTo(const PortReplies &replies, PortCallKind kind, std::size_t index, std::int32_t count);
ReadReply readReply(const PortReplies &replies, std::size_t index);

enum class ActionKind : std::uint8_t {
    AddDevice,  // a new record; the host fills its own bytes, a port handle and a port table in
    Attach,     // the host puts another port handle and table into a record
    GetDeviceType,
    ReadPin,
    BeginEntryMode1,
    BeginEntryMode2,
    ReadKey,
    EndEntry,
    Reload,    // the host unloads the library and loads it afresh
    Parallel,  // one operation on each of several threads, interleaved
};

bool isDeviceOperation(ActionKind kind);
// The operation's name as the header spells it ("readPin", ...); "?" for
// an action that is no device operation.
const char *operationName(ActionKind kind);
// The same with readPin's mode: "readPin(mode 11)", "readKey".
std::string operationCalled(ActionKind kind, std::int16_t mode);

struct Nested;

struct Action {
    ActionKind kind = ActionKind::GetDeviceType;
    // The record acted on; AddDevice names the record it makes. Names are
    // unique within a session, and records made inside a port call are never
    // acted on.
    int record = 0;
    int handle = 0;  // AddDevice, Attach: which of the host's port handles
    int table = 0;   // AddDevice, Attach: which of the host's port tables
    std::int16_t mode = 0;
    // AddDevice: the pattern of the host's bytes; ReadPin: of the caller's
    // buffer and the guard bytes around it, before the call.
    std::uint32_t fill = 0;
    PortReplies port;
    std::vector<Nested> nested;  // host actions from inside this operation's port calls
    // Parallel: thread i + 1 runs threads[i]; turns[k] names the thread that
    // runs the k-th turn (a turn ends at the thread's next port call or when
    // its operation returns). Once the turns are used up, the threads that
    // are still running take turns in order.
    std::vector<Action> threads;
    std::vector<std::uint8_t> turns;
};

// A host action run from inside the `index`-th call (from 0) of kind `call`
// that an operation makes, before that call returns.
struct Nested {
    PortCallKind call = PortCallKind::Read;
    std::uint32_t index = 0;
    Action action;
};

struct Session {
    std::vector<Action> actions;
};

// Ports and tables the host lends: several of each, so a record's handle or
// table can be swapped for another.
inline constexpr int kHostHandles = 4;
inline constexpr int kHostTables = 3;

// The bytes a host fills in: the host's own bytes of a record, the caller's
// buffer of a readPin with its guards.
inline constexpr std::size_t kGuardBytes = 16;
inline constexpr std::size_t kGuardedBufferSize = kGuardBytes + 100 + kGuardBytes;
std::string filled(std::uint32_t fill, std::size_t size);

// Every action of a session numbered in one order: each top-level action,
// then its nested ones and (for Parallel) its threads' operations and their
// nested ones, depth first. Events name their action by this number.
struct NumberedAction {
    const Action *action;
    int thread;  // 0: the host's own thread; i: thread i of a Parallel action
    int parent;  // the action it runs inside (an operation or a Parallel action), or -1
};
std::vector<NumberedAction> numberActions(const Session &session);

}  // namespace dorvelnix::model
