// Shrinking a failing session: fewer actions, shorter key scripts, simpler
// port answers, as long as the smaller session still fails the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "conformance/model/session.h"
#include "conformance/model/verdict.h"

namespace dorvelnix::sessions {

// What a session does to the plug-in under test: the comparison it fails,
// or nothing when the plug-in passes it.
using SessionVerdict = std::function<std::optional<model::Comparison>(const model::Session &)>;

struct ShrinkOutcome {
    model::Session session;
    std::uint32_t attempts = 0;  // sessions run while shrinking
};

// `failing` fails `verdict` with `comparison`; the result does too. Gives up
// after `attempts` runs.
ShrinkOutcome shrink(const model::Session &failing, model::Comparison comparison,
                     const SessionVerdict &verdict, std::uint32_t attempts);

// Drops what a shorter session can no longer do: actions on records it no
// longer makes, two threads on one record or one port, a host action inside
// a port call on the operation's own record or port.
model::Session normalised(model::Session session);

}  // namespace dorvelnix::sessions
