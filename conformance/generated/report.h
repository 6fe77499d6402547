// A failed session as a plug-in author reads it: the session as a script,
// then where the plug-in first did something else than it should.
#pragma once

#include <cstdint>
#include <string>

#include "generated/session_run.h"
#include "model/session.h"

namespace dorvelnix::generated {

std::string describeMismatch(const model::Session &session, const Mismatch &mismatch);

}  // namespace dorvelnix::generated
