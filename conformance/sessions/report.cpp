/*
 * Turns a mismatch into text in two steps: first where it happened, then what differed. The place
 * comes from the action number stored in the event, which is looked up in the flattened list of
 * the session's actions and traced up to the script line a reader can find. The difference is cut
 * down to the bytes or the record concerned when both events are of the same suitable kind, and is
 * otherwise given as the two events in full. Wording for calls, records and events comes from the
 * script functions, so report and script use the same names.
 */
#include "conformance/sessions/report.h"

#include "conformance/model/keypad_protocol.h"
#include "conformance/sessions/script.h"
#include "conformance/text/hex.h"

namespace dorvelnix::sessions {
namespace {

std::string where(const model::Session &session, int action) {
    if (action == model::kNoAction) {
        return "on a thread that was in no operation";
    }
    const std::vector<model::NumberedAction> numbered = model::numberActions(session);
    // Has to come before the range check: the number just past the last action stands for the
    // closing of the library.
    if (static_cast<std::size_t>(action) == numbered.size()) {
        return "when the host closed the library at the end of the session";
    }
    if (action < 0 || static_cast<std::size_t>(action) > numbered.size()) {
        return "in an action the session does not have";
    }
    // The top-level action it belongs to, by number.
    int top = action;
    while (numbered[static_cast<std::size_t>(top)].parent >= 0) {
        top = numbered[static_cast<std::size_t>(top)].parent;
    }
    std::size_t line = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(top); ++i) {
        line += numbered[i].parent < 0 ? 1 : 0;
    }
    const model::NumberedAction &at = numbered[static_cast<std::size_t>(action)];
    std::string text = "in " + describeCall(*at.action);
    if (at.thread > 0) {
        text += ", on thread " + std::to_string(at.thread);
    }
    if (action != top) {
        text += ", part of action " + std::to_string(line + 1);
    } else {
        // Here the action is itself a numbered line, so its number leads and the call goes in
        // brackets; substr(3) drops the "in " already written.
        text = "in action " + std::to_string(line + 1) + " (" + text.substr(3) + ")";
    }
    return text;
}

// Where the caller's buffer and the guard bytes around it differ: only the
// bytes from the first that differs to the last, by their place in the
// buffer (a guard byte before it counts from -16, one after it from 100).
std::string bufferLines(const model::Event &got, const model::Event &wanted) {
    // One index walks both buffers below, so both must have the full guarded size. An empty result
    // makes the caller print the whole events instead.
    if (got.bytes.size() != model::kGuardedBufferSize || wanted.bytes.size() != model::kGuardedBufferSize) {
        return {};
    }
    std::size_t first = 0;
    while (first < got.bytes.size() && got.bytes[first] == wanted.bytes[first]) {
        ++first;
    }
    if (first == got.bytes.size()) {
        return {};
    }
    std::size_t last = got.bytes.size() - 1;
    // Needs no lower bound: the scan stops at the latest at first, which is known to differ.
    while (got.bytes[last] == wanted.bytes[last]) {
        --last;
    }
    const auto place = [](std::size_t at) {
        return std::to_string(static_cast<long>(at) - static_cast<long>(model::kGuardBytes));
    };
    const std::size_t size = last - first + 1;
    const std::string which =
        size == 1 ? "  byte " + place(first) : "  bytes " + place(first) + " to " + place(last);
    std::string region = " of the buffer";
    // With 16 guard bytes, a difference from index 14 to 17 is shown as bytes -2 to 1. It starts
    // before the buffer and ends inside it, so it gets the last of these wordings.
    if (last < model::kGuardBytes) {
        region = " (before the buffer)";
    } else if (first >= model::kGuardBytes + model::kCapacity) {
        region = " (after the buffer)";
    } else if (first < model::kGuardBytes || last >= model::kGuardBytes + model::kCapacity) {
        region = " (the buffer and around it)";
    }
    return which + region + ": plug-in " + conformance::hexBytes(got.bytes.substr(first, size)) +
           ", wanted " + conformance::hexBytes(wanted.bytes.substr(first, size)) + "\n";
}

// The first record that differs: its port slots, and the host's own bytes
// of the slot where they first differ.
std::string recordLines(const model::Event &got, const model::Event &wanted) {
    // Records are paired by their position in the two lists, and the first pair that differs ends
    // the search.
    for (std::size_t i = 0; i < got.records.size() && i < wanted.records.size(); ++i) {
        const model::RecordState &have = got.records[i];
        const model::RecordState &want = wanted.records[i];
        if (have.handle == want.handle && have.table == want.table && have.hostBytes == want.hostBytes &&
            have.operationsKept == want.operationsKept) {
            continue;
        }
        std::string text = "  record " + recordName(want.record) + ":\n";
        text += "    plug-in: " + describeRecord(have) + "\n    wanted:  " + describeRecord(want) + "\n";
        std::size_t at = 0;
        while (at < have.hostBytes.size() && at < want.hostBytes.size() &&
               have.hostBytes[at] == want.hostBytes[at]) {
            ++at;
        }
        // Not reached when the host bytes agree and the difference lies in the handle, the table
        // or the operation slots, which the two lines above already show.
        if (at < want.hostBytes.size()) {
            // Rounds down to the start of the slot, so that a whole slot is shown: with slots of 8
            // bytes, a difference at 13 would print bytes 8 to 15.
            const std::size_t first = at - at % model::kSlotSize;
            text += "    host bytes " + std::to_string(first) + " to " +
                    std::to_string(first + model::kSlotSize - 1) + " of the host's own: got " +
                    conformance::hexBytes(have.hostBytes.substr(first, model::kSlotSize)) + ", wanted " +
                    conformance::hexBytes(want.hostBytes.substr(first, model::kSlotSize)) + "\n";
        }
        return text;
    }
    return {};
}

}  // namespace

std::string describeDifference(const model::Session &session, const Mismatch &mismatch) {
    // What the plug-in did gives the place; the wanted event takes over when the plug-in did
    // nothing. With neither, the text names no place.
    const model::Event *anchor = mismatch.got      ? &*mismatch.got
                                 : mismatch.wanted ? &*mismatch.wanted
                                                   : nullptr;
    std::string text = "first difference (" + std::string(model::comparisonName(mismatch.comparison)) + ": " +
                       mismatch.detail + ")";
    if (anchor != nullptr) {
        text += " " + where(session, anchor->action);
    }
    text += ":\n";
    const bool sameKind = mismatch.got && mismatch.wanted && mismatch.got->kind == mismatch.wanted->kind;
    if (sameKind && mismatch.got->kind == model::EventKind::Records) {
        return text + recordLines(*mismatch.got, *mismatch.wanted);
    }
    // Text here implies that both events exist, and the next test relies on that when it reads
    // their values.
    const std::string bytes = sameKind && mismatch.got->kind == model::EventKind::Returned
                                  ? bufferLines(*mismatch.got, *mismatch.wanted)
                                  : std::string();
    // The same return with other bytes: the bytes alone say it.
    if (bytes.empty() || mismatch.got->value != mismatch.wanted->value) {
        text += "  plug-in: " + (mismatch.got ? describeEvent(*mismatch.got) : std::string("nothing")) + "\n";
        text += "  wanted:  " +
                (mismatch.wanted ? describeEvent(*mismatch.wanted) : std::string("nothing more")) + "\n";
    }
    return text + bytes;
}

std::string describeScript(const model::Session &session) {
    // A session without actions still loads and closes the library, so it gets a line instead of
    // an empty script.
    return session.actions.empty() ? "  load the library, then close it\n" : describeSession(session);
}

std::string describeMismatch(const model::Session &session, const Mismatch &mismatch) {
    return describeDifference(session, mismatch) + "the session:\n" + describeScript(session);
}

}  // namespace dorvelnix::sessions
