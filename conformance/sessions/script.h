// Sessions and events as a person reads them: a short script of host
// actions and port answers, and what a plug-in did against what it should.
#pragma once

#include <string>

#include "conformance/model/event.h"
#include "conformance/model/session.h"

namespace dorvelnix::sessions {

// "A", "B", ... "Z", then "R26", "R27", ...
std::string recordName(int record);

// The call alone, e.g. `A.readPin(mode 11)`.
std::string describeCall(const model::Action &action);

// One line, e.g. `A.readPin(mode 11): keys "12" then read -> 0`.
std::string describeAction(const model::Action &action);

// The whole session, one numbered line per top-level action; the threads of
// a Parallel action and what runs inside a port call indented below it.
std::string describeSession(const model::Session &session);

// A record's port slots, e.g. `on port 2 through table 1`.
std::string describeRecord(const model::RecordState &record);

// One event, e.g. `read(count 1, time-out 60) on port 2 through table 1`.
std::string describeEvent(const model::Event &event);

}  // namespace dorvelnix::sessions
