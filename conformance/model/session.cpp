#include "conformance/model/session.h"

namespace dorvelnix::model {

std::int32_t defaultReply(PortCallKind kind, std::int32_t count) {
    return kind == PortCallKind::Write ? count : 0;
}

std::int32_t replyTo(const PortReplies &replies, PortCallKind kind, std::size_t index, std::int32_t count) {
    const std::vector<std::int32_t> *list = nullptr;
    switch (kind) {
        case PortCallKind::Open:
            list = &replies.opens;
            break;
        case PortCallKind::Close:
            list = &replies.closes;
            break;
        case PortCallKind::Write:
            list = &replies.writes;
            break;
        case PortCallKind::Flush:
            list = &replies.flushes;
            break;
        case PortCallKind::Read:
            return readReply(replies, index).result;
    }
    // Reads returned above, so `list` is set here for each named kind. With opens holding only -1,
    // the first open fails and the second answers 0; an unscripted write of 3 bytes answers 3.
    return index < list->size() ? (*list)[index] : defaultReply(kind, count);
}

ReadReply readReply(const PortReplies &replies, std::size_t index) {
    return index < replies.reads.size() ? replies.reads[index] : kReadPastScript;
}

const char *operationName(ActionKind kind) {
    switch (kind) {
        case ActionKind::ReadPin:
            return "readPin";
        case ActionKind::BeginEntryMode1:
            return "beginEntryMode1";
        case ActionKind::BeginEntryMode2:
            return "beginEntryMode2";
        case ActionKind::ReadKey:
            return "readKey";
        case ActionKind::EndEntry:
            return "endEntry";
        default:
            return "?";
    }
}

std::string operationCalled(ActionKind kind, std::int16_t mode) {
    const std::string name = operationName(kind);
    return kind == ActionKind::ReadPin ? name + "(mode " + std::to_string(mode) + ")" : name;
}

bool isDeviceOperation(ActionKind kind) {
    switch (kind) {
        case ActionKind::ReadPin:
        case ActionKind::BeginEntryMode1:
        case ActionKind::BeginEntryMode2:
        case ActionKind::ReadKey:
        case ActionKind::EndEntry:
            return true;
        default:
            return false;
    }
}

std::string filled(std::uint32_t fill, std::size_t size) {
    // A small multiplicative hash per position: neighbouring bytes differ, so
    // a shifted or repeated copy shows.
    std::string bytes(size, '\0');
    std::uint32_t state = fill * 2654435761u + 0x9e3779b9u;
    // Each byte depends only on the fill and its position, so a shorter pattern is the start of a
    // longer one with the same fill.
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

namespace {

// An action takes its number before its children. A Parallel numbered 0 whose first operation has
// one nested action gives 1 and 2 to thread 1, and 3 to thread 2's operation. The stored pointers
// lead into the session, which must outlive the list and stay unchanged.
void number(const Action &action, int thread, int parent, std::vector<NumberedAction> &out) {
    const int self = static_cast<int>(out.size());
    out.push_back({&action, thread, parent});
    for (const Nested &nested : action.nested) {
        number(nested.action, thread, self, out);
    }
    for (std::size_t i = 0; i < action.threads.size(); ++i) {
        number(action.threads[i], static_cast<int>(i) + 1, self, out);
    }
}

}  // namespace

std::vector<NumberedAction> numberActions(const Session &session) {
    std::vector<NumberedAction> out;
    for (const Action &action : session.actions) {
        number(action, 0, -1, out);
    }
    return out;
}

}  // namespace dorvelnix::model
