// The session a host runs on a plug-in under observation, the one check's
// observing child and the observers' own tests both run: each cycle loads
// the library, takes three records (and two more from two threads at once),
// reads a whole entry in each kind of mode, runs a stepwise entry of each
// kind, asks the device type, takes many records from threads released
// together and unloads the library. The port it lends is
// the host's own code (HostCall), and its reads wait a moment there, as a
// real port's reads wait: no observer may hold that against the plug-in.
//
// Whatever the process prints goes to the observation's capture until the
// session returns: a program that reports must take its channel first.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "conformance/observers/observation.h"

namespace dorvelnix::observers {

// Loads, uses and unloads: enough for memory that grows from one load to the
// next to show.
constexpr int kSessionCycles = 3;

struct SessionOutcome {
    std::vector<Verdict> verdicts;  // one per row, in the order of kRows
    // Empty when every cycle could use the library; else why one could not
    // (the verdicts then cover the cycles before).
    std::string failure;
};

// `progress` is told where the session is before each step ("cycle 2 of
// 3: readPin(mode 11) on record 3"), so that a crash or a hang can be
// placed; it must do nothing an observer judges.
// The port the session lends, as the host's own code: the scripted port
// (conformance/port) behind HostCall.
const PortOps &observedHostPort();

SessionOutcome observeSession(ObservedLibrary library, int cycles = kSessionCycles,
                              const std::function<void(const std::string &)> &progress = {});

}  // namespace dorvelnix::observers
