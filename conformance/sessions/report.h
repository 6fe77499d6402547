// A failed session as a plug-in author reads it: the session as a script,
// then where the plug-in first did something else than it should.
#pragma once

#include <cstdint>
#include <string>

#include "conformance/model/session.h"
#include "conformance/sessions/session_run.h"

namespace dorvelnix::sessions {

// The first difference, the call it came in and what differs: "first
// difference (...) in action 4 (A.readPin(mode 1)):", then what the plug-in
// did and what it should have done, or only the bytes that differ.
std::string describeDifference(const model::Session &session, const Mismatch &mismatch);

// The session as a script, one numbered line per action.
std::string describeScript(const model::Session &session);

// The difference, then "the session:" and the script.
std::string describeMismatch(const model::Session &session, const Mismatch &mismatch);

}  // namespace dorvelnix::sessions
