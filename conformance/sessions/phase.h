// The generated phase: seeded sessions run against a plug-in library and
// compared with the model, the first failure shrunk and described.
//
// Run it where nothing else holds the library loaded (each session starts
// on a fresh load of it and reloads it on the way), as the only user of it
// in the process. Every session re-runs from the seed and its index alone.
//
// A DLL that links its thread library statically takes a TLS index at every
// load and never gives it back: a Windows process runs out after about a
// thousand loads. There, run the sessions in parts (firstSession, sessions)
// of a few hundred, each in a process of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "conformance/model/session.h"
#include "conformance/model/verdict.h"
#include "conformance/sessions/generator.h"
#include "conformance/sessions/session_runner.h"

namespace dorvelnix::sessions {

// Enough sessions that every mode, every key byte in every kind of
// operation and every kind of port result is reached (see generator.h).
inline constexpr std::uint32_t kDefaultSessions = kSessionsCoveringEveryMode;

struct PhaseSettings {
    std::uint64_t seed = 0;
    std::uint32_t firstSession = 0;
    std::uint32_t sessions = kDefaultSessions;
    // When non-zero, no session starts after this much time; 0 runs them all.
    std::chrono::milliseconds budget{0};
    RunSettings run;
    GeneratorSettings generator;
    // Sessions run while shrinking a failure, at most.
    std::uint32_t shrinkAttempts = 500;
    // Called with each session's index before it runs: a plug-in that
    // crashes takes the process with it, and the caller can tell which
    // session it was from the last index it noted.
    std::function<void(std::uint32_t index)> beforeSession;
};

struct PhaseFailure {
    std::uint32_t session = 0;  // its index
    model::Comparison comparison = model::Comparison::CallOrder;
    model::Session generated;  // as generated
    model::Session shrunk;     // the smallest that still fails the same way
    Mismatch mismatch;         // of the shrunk session
    std::uint32_t shrinkAttempts = 0;
    std::string report;  // the shrunk session as a script and the first difference
};

struct PhaseResult {
    std::uint32_t sessionsRun = 0;
    std::optional<PhaseFailure> failure;
    std::string loadError;  // the library could not be loaded at all

    bool passed() const { return !failure && loadError.empty(); }
};

PhaseResult runGeneratedPhase(const std::string &libraryPath, const PhaseSettings &settings);

// Runs one session; nothing when the plug-in passes it. For tests and for
// re-running a reported session.
std::optional<Mismatch> runSession(const std::string &libraryPath, const model::Session &session,
                                   const RunSettings &settings = {});

// The arguments that run exactly session `index` of `seed` again, for a
// `reproduce:` line: "--seed S --session I".
std::string reproduceArguments(std::uint64_t seed, std::uint32_t index);

}  // namespace dorvelnix::sessions
