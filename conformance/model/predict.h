// The executable model: every event a sound plug-in causes in a session, in
// the order the host sees them.
//
// The session starts on a fresh load of the library and ends with the host
// closing it (an Unloaded event numbered one past the session's last
// action). Where the contract
// leaves a plug-in a choice, the events say what is allowed: a readPin that
// is already running when another call raises the time-out may read with
// either time-out from then on.
#pragma once

#include <vector>

#include "conformance/model/event.h"
#include "conformance/model/session.h"

namespace dorvelnix::model {

std::vector<Event> predictSession(const Session &session);

}  // namespace dorvelnix::model
