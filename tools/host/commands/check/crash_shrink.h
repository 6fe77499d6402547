// A generated session that ended its child (a crash, an exit, an exception
// that came out of the plug-in, a hang) shrunk as a mismatch is, every
// candidate run in a child of its own, since each may end its process too:
// the session alone again first, then each smaller candidate, kept when it
// ends the same way. The shrinking itself runs in those children
// (check/child_side.h, kShrinkWork), which replay the verdicts so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/commands/check/isolated_run.h"

namespace dorvelnix::host {

// How the child of a generated row ended, where it ended the child: "" for
// a row that passed, or failed by a mismatch the child shrank itself.
std::string endingOf(const Outcome &row, const std::map<std::string, std::string> &facts);

struct EndedSession {
    std::string path;  // the plug-in
    std::uint64_t seed = 0;
    std::uint32_t index = 0;
    std::string ending;  // as endingOf gives it
    std::chrono::milliseconds timeLimit{0};
};

struct ShrunkEnding {
    bool reproduced = false;  // the session alone ended its child the same way
    std::string script;       // "shrunk from N actions to M" and the smallest session
};

ShrunkEnding shrinkEnding(const EndedSession &ended, const ChildLimits &limits);

// Shrinks the failure of every generated row of `works` that ended its
// child, at most `jobs` at a time, and names the session each generated row
// failed in; the rows' verdicts are rewritten in place.
void shrinkEndedSessions(const std::vector<IsolatedWork> &works, std::vector<WorkOutcome> &outcomes,
                         const ChildLimits &limits, unsigned jobs);

}  // namespace dorvelnix::host
