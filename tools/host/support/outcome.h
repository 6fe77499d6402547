// How a piece of work came out, one account from start to end: the child
// process that ran it says how it ended, the verdict it reported for each
// row takes over where the child ended by itself, and check's report weighs
// that against the failures it was told to expect. Each step uses the
// endings that are its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace dorvelnix::host {

enum class Ending : std::uint8_t {
    // What the work told of a row.
    Passed,
    Failed,       // `why` says what went wrong
    NotObserved,  // this program or platform cannot judge it: fails nothing, passes nothing
    // How the child ended, where that says all.
    Exited,       // by itself: what it reported says the rest
    Crashed,      // of a signal or an exception (`why` names it), or exited without reporting
    Hung,         // still running at the time limit: ended
    ToolFailed,   // the checker could not go on: no child, no pipe, no memory, ...
    Interrupted,  // this tool was interrupted meanwhile: ended
    // Weighed against --expect-fail, in the report.
    ExpectedFailure,  // failed, as listed: does not fail the run
    UnexpectedPass,   // passed, though listed as failing: fails the run
};

struct Outcome {
    Ending ending = Ending::ToolFailed;
    // In words, lines apart: what went wrong, why it was not judged, what
    // the child crashed of or why it could not be started.
    std::string why;
    std::chrono::milliseconds took{0};

    bool passed() const { return ending == Ending::Passed; }
};

}  // namespace dorvelnix::host
