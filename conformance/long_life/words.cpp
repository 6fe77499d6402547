#include "conformance/long_life/words.h"

#include "conformance/text/hex.h"

namespace dorvelnix::long_life {

using model::Action;
using model::ActionKind;
using model::PortCallKind;
using model::ReadReply;

std::string renderCall(PortCallKind kind, std::int32_t argument, std::int32_t timeout,
                       const std::string &bytes) {
    switch (kind) {
        case PortCallKind::Open:
            return "open(" + std::to_string(argument) + ")";
        case PortCallKind::Close:
            return "close";
        case PortCallKind::Flush:
            return "flush";
        case PortCallKind::Read:
            return "read(" + std::to_string(argument) + "," + std::to_string(timeout) + ")";
        case PortCallKind::Write: {
            const bool whole = static_cast<std::int32_t>(bytes.size()) == argument;
            return "write(" + conformance::hexBytes(bytes) +
                   (whole ? "" : " ...; count " + std::to_string(argument)) + ")";
        }
    }
    return "?";
}

std::string operationName(const Action &action) { return model::operationCalled(action.kind, action.mode); }

std::string portAnswers(const Action &action) {
    std::string words;
    if (!action.port.opens.empty()) {
        words += "open -> " + std::to_string(action.port.opens.front());
    }
    if (!action.port.reads.empty()) {
        words += std::string(words.empty() ? "" : ", ") + "reads";
        std::size_t shown = 0;
        for (const ReadReply &reply : action.port.reads) {
            if (++shown > 24) {
                words += " ... (" + std::to_string(action.port.reads.size()) + " in all)";
                break;
            }
            words += reply.result == 1 ? " " + conformance::hexByte(reply.byte)
                                       : " [result " + std::to_string(reply.result) + "]";
        }
        words += ", then every read fails";
    }
    if (!action.port.closes.empty()) {
        words +=
            std::string(words.empty() ? "" : ", ") + "close -> " + std::to_string(action.port.closes.front());
    }
    return words.empty() ? "the port answering as usual" : "the port answering " + words;
}

}  // namespace dorvelnix::long_life
