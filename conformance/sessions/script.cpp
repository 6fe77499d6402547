/*
 * Writes sessions, actions, records and events as short English phrases. A session is walked in
 * order, with each action's threads and nested actions indented beneath it by recursion. For a
 * device operation the call is followed by the port's scripted answers, mostly where they are out
 * of the ordinary, so that a plain call stays short. Events and records use the same naming
 * helpers, which lets a reader match a reported difference to a line of the script. The functions
 * share no state and build their text from their arguments alone.
 */
#include "conformance/sessions/script.h"

#include "conformance/model/keypad_protocol.h"
#include "conformance/text/escape.h"
#include "conformance/text/hex.h"

namespace dorvelnix::sessions {
namespace {

using model::Action;
using model::ActionKind;
using model::PortCallKind;

std::string number(std::int64_t value) { return std::to_string(value); }

std::string byteName(std::uint8_t byte) { return "0x" + conformance::hexByte(byte); }

std::string portName(int handle, int table) {
    // Handles and tables count from 0 in the model and from 1 in the text: handle 0 with table 2
    // reads "port 1 through table 3".
    const std::string port =
        handle == model::kUnknown ? "a handle the host did not lend" : "port " + number(handle + 1);
    const std::string through = table == model::kUnknown ? "another table" : "table " + number(table + 1);
    return port + " through " + through;
}

// The port's answers that differ from a working port's.
std::string describeReplies(const Action &action) {
    const model::PortReplies &port = action.port;
    std::string text;
    const auto note = [&](const std::string &part) { text += (text.empty() ? "" : "; ") + part; };
    const auto listed = [&](const char *name, const std::vector<std::int32_t> &results, std::int32_t usual) {
        bool unusual = false;
        for (const std::int32_t result : results) {
            // Where 1 is the usual result, as for writes, 3 counts as usual too.
            unusual = unusual || (result != usual && !(usual == 1 && result == 3));
        }
        if (!unusual) {
            return;
        }
        // One unusual result brings out the whole list, so that its position shows which call it
        // answers: write results 1, 0, 3 print as "write -> 1, 0, 3".
        std::string part = std::string(name) + " ->";
        for (std::size_t i = 0; i < results.size(); ++i) {
            part += (i == 0 ? " " : ", ") + number(results[i]);
        }
        note(part);
    };
    listed("open", port.opens, 0);
    listed("write", port.writes, 1);
    listed("flush", port.flushes, 0);
    const bool readsKeys = action.kind == ActionKind::ReadPin || action.kind == ActionKind::ReadKey;
    if (readsKeys) {
        std::string reads;
        std::string keys;
        // Ends the current run of successful reads and writes it as one phrase. A lone key of a
        // readKey is given as a hex byte, other runs as a quoted string.
        const auto flushKeys = [&] {
            if (!keys.empty()) {
                reads += (reads.empty() ? "" : " then ") +
                         (action.kind == ActionKind::ReadKey && keys.size() == 1
                              ? "key " + byteName(static_cast<std::uint8_t>(keys[0]))
                              : "keys \"" + conformance::escaped(keys) + "\"");
                keys.clear();
            }
        };
        // Successful reads gather in keys until a failing one breaks the run. Keys 1 and 2
        // followed by a failure with result -1 read as: keys "12" then read -> -1.
        for (const model::ReadReply &reply : port.reads) {
            if (model::readSucceeded(reply.result)) {
                keys += static_cast<char>(reply.byte);
                continue;
            }
            flushKeys();
            reads += (reads.empty() ? "" : " then ") + std::string("read -> ") + number(reply.result) +
                     (reply.storesOnFailure ? " storing " + byteName(reply.byte) : "");
        }
        // The last run has no failing read after it to end it, and it must be written before the
        // closing "read -> 0".
        flushKeys();
        // What the port answers past the script, where the operation gets there.
        const bool endsOpen = action.kind == ActionKind::ReadPin && !port.reads.empty() &&
                              model::readSucceeded(port.reads.back().result) &&
                              model::keyEffect(port.reads.back().byte) != model::KeyEffect::Ends;
        // An empty list of reads gets this phrase as well, so a reading operation has something to
        // say about its reads even with an empty script.
        if (port.reads.empty() || endsOpen) {
            reads += (reads.empty() ? "" : " then ") + std::string("read -> 0");
        }
        note(reads);
    }
    listed("close", port.closes, 0);
    return text;
}

// The caller has already written the start of the line, so the indent goes to the lines below it.
// Each level passes on two more spaces, which keeps deeper actions under the one that contains
// them.
void describeInto(const Action &action, const std::string &indent, std::string &out) {
    out += describeAction(action) + "\n";
    for (std::size_t i = 0; i < action.threads.size(); ++i) {
        out += indent + "  thread " + number(static_cast<long>(i) + 1) + ": ";
        describeInto(action.threads[i], indent + "  ", out);
    }
    for (const model::Nested &nested : action.nested) {
        // The call index counts from 0, so index 0 is shown as #1, the first call of that kind.
        out += indent + "  inside its " + model::portCallName(nested.call) + " #" + number(nested.index + 1) +
               ": ";
        describeInto(nested.action, indent + "  ", out);
    }
}

}  // namespace

std::string recordName(int record) {
    // Record 0 is A and 25 is Z; from 26 on the number itself is used, as in R26.
    if (record >= 0 && record < 26) {
        return std::string(1, static_cast<char>('A' + record));
    }
    return "R" + number(record);
}

std::string describeCall(const Action &action) {
    // This function and describeAction call each other. An action kind must be a device operation
    // here or have a case in the switch there, or the two would never return.
    if (!model::isDeviceOperation(action.kind)) {
        return describeAction(action);
    }
    return recordName(action.record) + "." + model::operationName(action.kind) + "(" +
           (action.kind == ActionKind::ReadPin ? "mode " + number(action.mode) : "") + ")";
}

std::string describeAction(const Action &action) {
    const std::string record = recordName(action.record);
    switch (action.kind) {
        case ActionKind::AddDevice:
            return record + " = addDevice(), on " + portName(action.handle, action.table);
        case ActionKind::Attach:
            return record + " gets " + portName(action.handle, action.table);
        case ActionKind::GetDeviceType:
            return "getDeviceType() through " + record;
        case ActionKind::Reload:
            return "unload the library and load it again";
        case ActionKind::Parallel: {
            // With a single thread there are no turns to tell, so the text says just that the
            // host's own thread is not used.
            if (action.threads.size() == 1) {
                return "on a thread other than the host's own:";
            }
            std::string turns;
            for (const std::uint8_t turn : action.turns) {
                // Turns wrap around the number of threads, and the text counts threads from 1:
                // with two threads, turns 0, 3 and 2 print as 1 2 1.
                turns += " " + number(turn % action.threads.size() + 1);
            }
            return "on " + number(static_cast<long>(action.threads.size())) + " threads at once, " +
                   (turns.empty() ? std::string("each in order")
                                  : "turns" + turns + " (then each in order)") +
                   ":";
        }
        // Device operations leave the switch here, as they need the port's answers after the call.
        default:
            break;
    }
    const std::string text = describeCall(action);
    const std::string replies = describeReplies(action);
    return replies.empty() ? text : text + ": " + replies;
}

std::string describeSession(const model::Session &session) {
    std::string out;
    for (std::size_t i = 0; i < session.actions.size(); ++i) {
        out += "  " + number(static_cast<long>(i) + 1) + ". ";
        describeInto(session.actions[i], "     ", out);
    }
    return out;
}

std::string describeRecord(const model::RecordState &record) {
    // The operation slots are mentioned only when they changed.
    return "on " + portName(record.handle, record.table) +
           (record.operationsKept ? "" : ", its operation slots changed");
}

std::string describeEvent(const model::Event &event) {
    switch (event.kind) {
        case model::EventKind::PortCall: {
            std::string call = model::portCallName(event.call);
            switch (event.call) {
                case PortCallKind::Open:
                    call += "(" + number(event.argument) + ")";
                    break;
                case PortCallKind::Read:
                    // When either time-out is accepted, both are printed, so that a reader does
                    // not take the first for the one right value.
                    call += "(count " + number(event.argument) + ", time-out " + number(event.timeout) +
                            (event.eitherTimeout ? " or " + number(model::kLongTimeout) : "") + ")";
                    break;
                case PortCallKind::Write:
                    // Without recorded bytes the count is the one thing left to show about the
                    // write.
                    call += event.bytes.empty() ? "(count " + number(event.argument) + ")"
                                                : "(" + conformance::hexBytes(event.bytes) + ")";
                    break;
                default:
                    call += "()";
                    break;
            }
            return call + " on " + portName(event.handle, event.table);
        }
        case model::EventKind::Returned:
            return "returned " + number(event.value);
        case model::EventKind::DeviceType:
            // The value is a pointer's number in order of appearance, with a negative one for
            // null: 0 is the first pointer and 1 prints as pointer #2. The null case returns
            // before the text is used.
            if (event.value < 0) {
                return "getDeviceType returned a null pointer";
            }
            return "getDeviceType returned \"" + conformance::escaped(event.bytes) + "\"" +
                   (event.value == 0 ? " (the first pointer)"
                                     : " (pointer #" + number(event.value + 1) + ")");
        case model::EventKind::RecordAdded:
            // The number is cast to the enum unchecked; one that matches no case falls through to
            // the plain sentence after the switch.
            switch (static_cast<model::RecordProblem>(event.value)) {
                case model::RecordProblem::None:
                    return "addDevice returned a record of its own";
                case model::RecordProblem::Null:
                    return "addDevice returned a null pointer";
                case model::RecordProblem::Overlaps:
                    return "addDevice returned a record sharing bytes with one handed out before";
                case model::RecordProblem::NullOperation:
                    return "addDevice returned a record with a null operation slot";
                case model::RecordProblem::OtherOperations:
                    return "addDevice returned a record whose operations differ from the first record's";
            }
            return "addDevice returned";
        case model::EventKind::Records: {
            std::string text = "the host's records:";
            for (const model::RecordState &state : event.records) {
                // Each record ends with a semicolon, the last one included.
                text += " " + recordName(state.record) + " " + describeRecord(state) + ";";
            }
            return text;
        }
        case model::EventKind::Unloaded:
            // As with added records, a number outside the enum ends at the general wording below.
            switch (static_cast<model::Residence>(event.value)) {
                case model::Residence::Gone:
                    return "the library was unloaded";
                case model::Residence::StillLoaded:
                    return "the library stayed loaded after its last handle was closed";
                case model::Residence::CannotReload:
                    return "the library could not be loaded again";
            }
            return "unloaded";
    }
    return "?";
}

}  // namespace dorvelnix::sessions
