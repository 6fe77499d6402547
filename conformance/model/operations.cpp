#include "conformance/model/operations.h"

#include "conformance/model/keypad_protocol.h"

namespace dorvelnix::model {
namespace {

// The port as a sound operation uses it: every call noted, every answer
// taken from the script in order.
class ExpectedPort {
public:
    explicit ExpectedPort(const PortReplies &replies, OperationTrace &trace)
        : replies_(replies), trace_(trace) {}

    std::int32_t open() {
        Event &call = note(PortCallKind::Open);
        call.argument = kOpenSelector;
        return reply(PortCallKind::Open, 0);
    }
    std::int32_t close() {
        note(PortCallKind::Close);
        return reply(PortCallKind::Close, 0);
    }
    void flush() {
        note(PortCallKind::Flush);
        reply(PortCallKind::Flush, 0);
    }
    void write(std::string_view command) {
        Event &call = note(PortCallKind::Write);
        call.argument = static_cast<std::int32_t>(command.size());
        call.bytes = std::string(command);
        reply(PortCallKind::Write, call.argument);
    }
    ReadReply read(std::int32_t timeout) {
        Event &call = note(PortCallKind::Read);
        call.argument = kReadCount;
        call.timeout = timeout;
        return readReply(replies_, counts_[static_cast<int>(PortCallKind::Read)]++);
    }

private:
    // The reference points into trace_.calls and is good only until the next note(), since
    // push_back may move the events. Callers fill in the extra fields at once.
    Event &note(PortCallKind kind) {
        Event call;
        call.kind = EventKind::PortCall;
        call.call = kind;
        trace_.calls.push_back(call);
        return trace_.calls.back();
    }
    // Each kind of call counts separately, so the first read takes reads[0] however many writes
    // came before it. `count` matters only for a write the script has no answer for.
    std::int32_t reply(PortCallKind kind, std::int32_t count) {
        return replyTo(replies_, kind, counts_[static_cast<int>(kind)]++, count);
    }

    const PortReplies &replies_;
    OperationTrace &trace_;
    std::size_t counts_[kPortCallKinds] = {};
};

bool isLongWait(std::int16_t mode) { return mode == kMode1LongWait || mode == kMode2LongWait; }

void readPin(const Action &action, std::int32_t timeout, OperationTrace &trace) {
    ExpectedPort port(action.port, trace);
    // Filled before the open, so a failed open still reports a whole buffer, equal to what the
    // caller passed in.
    trace.buffer = filled(action.fill, kGuardedBufferSize);
    if (!openSucceeded(port.open())) {
        trace.result = kOpenFailed;
        return;
    }
    // Only reached once the port opened: a long-wait entry whose open fails leaves the time-out as
    // it was.
    if (isLongWait(action.mode)) {
        trace.raises = true;
        timeout = kLongTimeout;
    }
    if (action.mode == kMode1 || action.mode == kMode1LongWait) {
        port.write(kStartMode1Command);
    } else if (action.mode == kMode2 || action.mode == kMode2LongWait) {
        port.write(kStartMode2Command);
    }
    port.flush();
    std::int32_t count = 0;
    // Ends even without an ending key, because a read past the script reports 0 and counts as
    // failed. Keys 0x31 0x32 0x08 0x33 0x0d give count 1, 2, 0, 1 and then the end: the result is
    // 1 and the buffer starts 0x33 0x32, since clearing resets the count but not the bytes.
    for (bool ended = false; !ended;) {
        const ReadReply reply = port.read(timeout);
        if (!readSucceeded(reply.result)) {
            count = kReadFailed;
            break;
        }
        switch (keyEffect(reply.byte)) {
            case KeyEffect::Skipped:
                break;
            case KeyEffect::Clears:
                count = 0;
                break;
            case KeyEffect::Ends:
                ended = true;
                break;
            case KeyEffect::Stored:
                // Once 100 characters are stored, further ones are read and dropped, so the guard
                // behind the buffer stays untouched and the loop still waits for an ending key.
                if (count < kCapacity) {
                    trace.buffer[kGuardBytes + static_cast<std::size_t>(count)] =
                        static_cast<char>(reply.byte);
                    ++count;
                }
                break;
        }
    }
    // A failed read comes through here too: the end command and the close follow, and -2 replaces
    // the count.
    port.write(kEndCommand);
    port.close();
    trace.result = count;
}

// On success the port stays open, with no end command sent.
void beginEntry(const Action &action, std::string_view command, OperationTrace &trace) {
    ExpectedPort port(action.port, trace);
    if (!openSucceeded(port.open())) {
        trace.result = kOpenFailed;
        return;
    }
    port.write(command);
    port.flush();
    trace.result = kStarted;
}

// Waits with the long time-out whatever the module-wide one is. A key byte of 0 gives the same
// result as a failed read.
void readKey(const Action &action, OperationTrace &trace) {
    ExpectedPort port(action.port, trace);
    const ReadReply reply = port.read(kLongTimeout);
    trace.result = readSucceeded(reply.result) ? reply.byte : kNoKey;
}

void endEntry(const Action &action, OperationTrace &trace) {
    ExpectedPort port(action.port, trace);
    port.write(kEndCommand);
    trace.result = port.close();
}

}  // namespace

OperationTrace predictOperation(const Action &action, std::int32_t timeout) {
    OperationTrace trace;
    switch (action.kind) {
        case ActionKind::ReadPin:
            readPin(action, timeout, trace);
            break;
        case ActionKind::BeginEntryMode1:
            beginEntry(action, kStartMode1Command, trace);
            break;
        case ActionKind::BeginEntryMode2:
            beginEntry(action, kStartStepwiseMode2Command, trace);
            break;
        case ActionKind::ReadKey:
            readKey(action, trace);
            break;
        case ActionKind::EndEntry:
            endEntry(action, trace);
            break;
        default:
            break;
    }
    return trace;
}

}  // namespace dorvelnix::model
