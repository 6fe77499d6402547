/*
 * Turns the evidence of an observation into one verdict per row of kRows, in that order. For each
 * row it first looks for a reason why the row could not be judged, and the first reason found
 * settles it as not observed. Otherwise it collects a text of what was found, from the evidence or
 * from the recorded acts, and an empty text means nothing was found. Besides the evidence it reads
 * the state of the activity, ledger and crossing code, which must still be that of the observation
 * when verdicts runs.
 */
#include "conformance/observers/report.h"

#include <algorithm>

#include "conformance/observers/activity.h"
#include "conformance/observers/crossing.h"
#include "conformance/observers/ledger.h"
#include "conformance/text/escape.h"

namespace dorvelnix::observers::report {
namespace {

// Limits only the quoted text: the byte counts beside it come from the whole capture.
constexpr std::size_t kLongestShownOutput = 200;

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += (text.empty() ? "" : "; ") + line;
    }
    return text;
}

// "getenv("HOME") in addDevice (3 times); ..."
std::string actsText(const std::vector<activity::Act> &acts) {
    // An act seen once gets no count; no acts give an empty text, which callers take as nothing
    // found.
    std::vector<std::string> lines;
    for (const activity::Act &act : acts) {
        lines.push_back(std::string(act.function) + act.arguments + " " + activity::when(act.moment) +
                        (act.count > 1 ? " (" + std::to_string(act.count) + " times)" : ""));
    }
    return joined(lines);
}

// Whether `entry`'s characters occur in `bytes` in order (one by one
// between other output counts too).
bool holdsEntry(const std::string &bytes, const std::string &entry) {
    // One pass is enough, since taking the earliest match leaves the most bytes for the rest. The
    // entry "12" is held by "1x2", but not by "21", where only the 1 is matched.
    std::size_t next = 0;
    for (char byte : bytes) {
        if (next < entry.size() && byte == entry[next]) {
            ++next;
        }
    }
    // Without the first test an empty entry would count as held by any output, even none.
    return !entry.empty() && next == entry.size();
}

// Output as a plug-in author may see it: escaped, and with every character
// that occurs in an entry shown as '*' unless revealed.
std::string shown(const std::string &bytes, const Evidence &evidence) {
    // Masking comes before escaping, so the characters compared are those written and not those of
    // an escape sequence. With the entry "1234", the output "pin 215" is shown as "pin **5".
    std::string masked = bytes;
    if (!evidence.revealEntry) {
        for (char &byte : masked) {
            for (const std::string &entry : evidence.entries) {
                if (entry.find(byte) != std::string::npos) {
                    byte = '*';
                }
            }
        }
    }
    return "\"" + conformance::escaped(masked, kLongestShownOutput) + "\"";
}

struct Channel {
    const char *name;
    std::string bytes;
};

// Standard output and standard error appear twice, once as captured and once as the wrappers
// recorded them. They stay separate, so an entry cannot seem complete by taking characters from
// two sources.
std::vector<Channel> channels(const Evidence &evidence) {
    return {
        {"standard output", evidence.captured.standardOutput},
        {"standard error", evidence.captured.standardError},
        {"standard output", activity::output(activity::Channel::StandardOutput)},
        {"standard error", activity::output(activity::Channel::StandardError)},
        {"another stream or descriptor", activity::output(activity::Channel::Other)},
    };
}

std::string outputFailure(const Evidence &evidence) {
    std::vector<std::string> lines;
    const std::string calls = actsText(activity::acts(Row::Output));
    if (!calls.empty()) {
        lines.push_back(calls);
    }
    if (!evidence.captured.standardOutput.empty()) {
        lines.push_back(
            std::to_string(evidence.captured.standardOutput.size()) +
            " bytes reached standard output: " + shown(evidence.captured.standardOutput, evidence));
    }
    if (!evidence.captured.standardError.empty()) {
        lines.push_back(std::to_string(evidence.captured.standardError.size()) +
                        " bytes reached standard error: " + shown(evidence.captured.standardError, evidence));
    }
    // What the wrappers recorded is quoted only when both captures are empty, so that bytes seen
    // both ways are not quoted twice.
    if (evidence.captured.standardOutput.empty() && evidence.captured.standardError.empty()) {
        for (const activity::Channel channel : {activity::Channel::StandardOutput,
                                                activity::Channel::StandardError, activity::Channel::Other}) {
            const std::string bytes = activity::output(channel);
            if (!bytes.empty()) {
                lines.push_back("it wrote " + shown(bytes, evidence));
            }
        }
    }
    return joined(lines);
}

std::string entryFailure(const Evidence &evidence) {
    std::vector<std::string> places;
    for (const Channel &channel : channels(evidence)) {
        for (const std::string &entry : evidence.entries) {
            // Only the entry's length is given, so the verdict itself does not repeat the entry.
            const std::string place = std::string("the ") + std::to_string(entry.size()) +
                                      " characters of an entry the port typed reached " + channel.name;
            // The same text can arise again from a channel's second source or from another entry
            // of equal length; it is reported once.
            if (holdsEntry(channel.bytes, entry) &&
                std::find(places.begin(), places.end(), place) == places.end()) {
                places.push_back(place);
            }
        }
    }
    return joined(places);
}

std::string memoryFailure(const Evidence &evidence) { return joined(evidence.memoryAfterUnload); }

}  // namespace

std::vector<Verdict> verdicts(const Evidence &evidence) {
    std::vector<Verdict> all;
    for (const RowInfo &info : kRows) {
        Verdict verdict{info.row, info.id, info.description, conformance::Result::passed()};
        // A reason for not watching at all holds for every row, so it goes before what the
        // platform says of a single one.
        std::string why =
            evidence.notWatching.empty() ? platform::unobservable(info.row) : evidence.notWatching;
        // The result is not looked at: these two rows count as unobserved if the call leaves a
        // reason in `why`.
        if (why.empty() && (info.row == Row::ExecutionState || info.row == Row::PortCallState)) {
            crossing::available(&why);
        }
        // Blocks beyond the ledger's capacity are not followed, so an empty finding would prove
        // nothing for these rows.
        if (why.empty() && followsAllocator(info.row) && ledger::overflowed()) {
            why = "the plug-in held more blocks at once than the observers follow";
        }
        // With no record judged both lists are empty, which would otherwise read as nothing wrong.
        if (why.empty() && (info.row == Row::RecordSize || info.row == Row::RecordHostBytes) &&
            evidence.recordsJudged == 0) {
            why = "no record was handed out";
        }
        // Likewise, no unload means no line in memoryAfterUnload, whatever the library still
        // holds.
        if (why.empty() && info.row == Row::MemoryAfterUnload && evidence.unloads == 0) {
            why = "the library was never unloaded while watched";
        }
        if (!why.empty()) {
            verdict.result = conformance::Result::notObserved(why);
            all.push_back(verdict);
            continue;
        }
        std::string found;
        switch (info.row) {
            case Row::Output:
                found = outputFailure(evidence);
                break;
            case Row::EntryInOutput:
                found = entryFailure(evidence);
                break;
            case Row::RecordSize:
                found = records::described(evidence.records.size);
                break;
            case Row::RecordHostBytes:
                found = records::described(evidence.records.hostBytes);
                break;
            case Row::MemoryAfterUnload:
                found = memoryFailure(evidence);
                break;
            default:
                // Rows without a case of their own are judged by their recorded acts alone; so is
                // a row added later, until it gets a case.
                found = actsText(activity::acts(info.row));
                break;
        }
        // Acts that were only counted still make a finding: with nothing else found, the text is
        // "and 3 more calls".
        if (const std::size_t more = activity::uncountedActs(info.row); more > 0) {
            found += (found.empty() ? "" : "; ") + std::string("and ") + std::to_string(more) + " more calls";
        }
        verdict.result = conformance::Result::findingIf(std::move(found));
        all.push_back(verdict);
    }
    return all;
}

}  // namespace dorvelnix::observers::report
