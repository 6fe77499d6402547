// A failed session as a plug-in author reads it: the session as a script,
// then where the plug-in first did something else than it should.
#pragma once

#include <cstdint>
#include <string>

#include "conformance/model/session.h"
#include "conformance/sessions/session_run.h"

namespace dorvelnix::sessions {

std::string describeMismatch(const model::Session &session, const Mismatch &mismatch);

}  // namespace dorvelnix::sessions
