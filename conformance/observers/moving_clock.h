// The library under a clock that only the host's port moves
// (conformance/port/port_clock.h): entries whose keys come slowly, reads
// that time out, and a host that leaves the library idle for hours, all in
// microseconds. A sound plug-in does, call by call, what the model of the
// contract does, whatever the clock says; the rows tell what a plug-in did
// otherwise and when, on the port's clock.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "conformance/clauses/clauses.h"
#include "conformance/result/result.h"

namespace dorvelnix::observers {

enum class TimeRow { SlowKeys, TimedOutReads, Idle };

struct TimeRowInfo {
    TimeRow row;
    const char *id;
    conformance::Clause clause;  // the clause of the contract it judges
    const char *description;
};

inline constexpr std::array<TimeRowInfo, 3> kTimeRows = {{
    {TimeRow::SlowKeys, "time/slow-keys", conformance::Clause::PortTime,
     "an entry whose keys come slowly, each within its read's time-out, goes as the model says however "
     "long it lasts: the same port calls and time-outs, the same result and buffer"},
    {TimeRow::TimedOutReads, "time/timed-out-reads", conformance::Clause::PortTime,
     "a read that times out ends readPin with -2 and is 0 from readKey, and readKey reads with 999 however "
     "long its entry has lasted"},
    {TimeRow::Idle, "time/idle", conformance::Clause::Timeout,
     "however long the host leaves the library idle, the time-out a long wait raised stays 999, and until "
     "then readPin reads with 60"},
}};

struct TimeVerdict {
    const char *id;
    conformance::Result result;
};

// One verdict per row of kTimeRows, in order; `progress` is told where it
// is, as observeSession's is.
std::vector<TimeVerdict> judgeTime(const std::string &path,
                                   const std::function<void(const std::string &)> &progress = {});

}  // namespace dorvelnix::observers
