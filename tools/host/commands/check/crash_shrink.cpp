/*
 * Takes the outcomes of a finished run and looks for a smaller session behind each generated row
 * whose child was ended by its session. shrinkEndedSessions picks those rows and shares them among
 * threads; shrinkEnding then starts one child after another through runIsolated and compares
 * endings as endingOf words them. All that the search remembers between children is a string with
 * one answer per run, handed whole to the next child. Outcomes must be complete and in the order
 * of the works, since rows are found by index and rewritten in place.
 */
#include "host/commands/check/crash_shrink.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "host/commands/check/check_rows.h"
#include "host/commands/check/child_side.h"

namespace dorvelnix::host {
namespace {

// Candidates run at most: each costs a child, and a hung one the time limit.
constexpr std::uint32_t kShrinkAttempts = 48;
// With 4, at most six children run: the session as generated, four candidates and the one that
// tells the smallest.
constexpr std::uint32_t kHangShrinkAttempts = 4;

constexpr char kHung[] = "hung";
constexpr char kException[] = "exception";

std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

bool startsWith(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }

}  // namespace

// A crash is known by its first line alone, since the "during:" line below it can differ between
// runs that crash alike.
std::string endingOf(const Outcome &row, const std::map<std::string, std::string> &facts) {
    switch (row.ending) {
        case Ending::Crashed:
            return firstLine(row.why);
        case Ending::Hung:
            return kHung;
        case Ending::Failed:
            // A hang caught inside the child comes back as a failed row, and must compare equal to
            // one ended from outside.
            if (facts.count(kHangFact) != 0 || row.why == kShrinkHung) {
                return kHung;
            }
            // What follows the fixed opening is ignored, so two different exceptions count as the
            // same ending. Other failures give "", which never equals the ending being sought.
            return startsWith(row.why, kExceptionOut) ? kException : "";
        default:
            return "";
    }
}

ShrunkEnding shrinkEnding(const EndedSession &ended, const ChildLimits &limits) {
    const std::uint32_t attempts = ended.ending == kHung ? kHangShrinkAttempts : kShrinkAttempts;
    ShrunkEnding shrunk;
    std::string answers;
    // The session as generated, each candidate, then the child that tells
    // the smallest.
    while (answers.size() <= attempts + 1) {
        IsolatedWork work;
        // After runs judged same, different, same, the last argument is "-101"; on the first run
        // it is "-", so it is never empty.
        work.arguments = {kShrinkWork,
                          ended.path,
                          std::to_string(ended.index),
                          std::to_string(ended.seed),
                          std::to_string(ended.timeLimit.count()),
                          std::to_string(attempts),
                          "-" + answers};
        work.rows = {kShrinkRow};
        // A candidate that hangs is ended at the time limit, whether by the
        // sessions' own watchdog or by its child's: either way it hung.
        const WorkOutcome outcome = runIsolated({work}, limits, 1).front();
        // Looked for before the row is judged, because the child that tells the smallest session
        // has run no candidate.
        if (const auto told = outcome.facts.find(kShrunkFact); told != outcome.facts.end()) {
            shrunk.script = told->second;
            break;
        }
        const Outcome &row = outcome.rows.front();
        // These endings say nothing about the candidate, so no answer is recorded and the script
        // stays empty.
        if (row.ending == Ending::ToolFailed || row.ending == Ending::Interrupted) {
            break;
        }
        const bool same = endingOf(row, outcome.facts) == ended.ending;
        if (answers.empty()) {
            shrunk.reproduced = same;
            if (!same) {
                break;
            }
        }
        answers += same ? '1' : '0';
    }
    return shrunk;
}

void shrinkEndedSessions(const std::vector<IsolatedWork> &works, std::vector<WorkOutcome> &outcomes,
                         const ChildLimits &limits, unsigned jobs) {
    std::vector<std::pair<std::size_t, EndedSession>> ended;
    for (std::size_t i = 0; i < works.size(); ++i) {
        // "generated PATH FIRST COUNT [ROW] SEED HANG-LIMIT-MS" (check/check_rows.h)
        const std::vector<std::string> &arguments = works[i].arguments;
        // Six arguments is the form without ROW, seven the form with it.
        if (arguments.size() < 6 || arguments[0] != kGeneratedWork || outcomes[i].rows.size() != 1) {
            continue;
        }
        Outcome &row = outcomes[i].rows.front();
        const auto session = outcomes[i].facts.find(kSessionFact);
        if (row.ending == Ending::Passed || row.ending == Ending::NotObserved ||
            row.ending == Ending::Interrupted || row.ending == Ending::ToolFailed ||
            session == outcomes[i].facts.end()) {
            continue;
        }
        const auto index = static_cast<std::uint32_t>(std::stoul(session->second));
        const std::string ending = endingOf(row, outcomes[i].facts);
        if (ending.empty()) {
            outcomes[i].session = index;  // a mismatch, shrunk where it was found
            continue;
        }
        // Counted from the end because ROW may be absent: the seed is argument 4 of six, or 5 of
        // seven.
        const std::size_t last = arguments.size() - 1;
        ended.push_back({i, EndedSession{arguments[1], std::stoull(arguments[last - 1]), index, ending,
                                         std::chrono::milliseconds(std::stoll(arguments[last]))}});
    }
    // Each index is handed out once, and a worker writes only to the outcome that index leads to,
    // so no lock is needed.
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t k = next++; k < ended.size(); k = next++) {
            const EndedSession &session = ended[k].second;
            const ShrunkEnding shrunk = shrinkEnding(session, limits);
            Outcome &row = outcomes[ended[k].first].rows.front();
            const std::string where =
                "session " + std::to_string(session.index) + " of seed " + std::to_string(session.seed);
            if (!shrunk.reproduced) {
                row.why += "\n" + where +
                           " alone did not end its child so: it may take the sessions before it in one "
                           "process (the reproduce line runs them all)";
                continue;
            }
            outcomes[ended[k].first].session = session.index;
            if (shrunk.script.empty()) {
                continue;
            }
            // Only the first line of the old reason is kept, as the session and its script replace
            // the old "during:" line. A hang told as a failed row gets fixed words instead.
            const std::string head = session.ending == kHung && row.ending == Ending::Failed
                                         ? "no port call and no return within the time limit (hung)"
                                         : firstLine(row.why);
            row.why = head + "\nduring: " + where + ", " + shrunk.script;
        }
    };
    // The inner max keeps the upper bound at 1 when nothing ended, as clamp needs; 8 jobs for 3
    // sessions give 3 workers, this thread among them.
    const std::size_t most = std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(ended.size(), 1));
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < most; ++i) {
        workers.emplace_back(worker);
    }
    worker();
    for (std::thread &thread : workers) {
        thread.join();
    }
}

}  // namespace dorvelnix::host
