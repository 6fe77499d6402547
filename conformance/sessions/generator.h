// Seeded random sessions. Session `index` of `seed` is the same on every
// platform, so it runs again from those two numbers alone.
//
// Besides what is drawn at random, each session covers its share of what
// every run must reach: 32 readPin modes of its own, so that sessions 0 to
// 2047 together use every value of the signed 16-bit range; one key byte in
// each kind of operation and mode, so that every 256 sessions pass every
// byte through each; and one kind of result for each of the five port calls.
#pragma once

#include <cstdint>

#include "conformance/model/session.h"

namespace dorvelnix::sessions {

struct GeneratorSettings {
    std::uint32_t actions = 16;          // random pieces beside the covering ones
    std::uint32_t longEntryKeys = 3000;  // keys of a long entry at most
    std::uint32_t threads = 3;           // threads of a Parallel action at most (2 or more)
};

// Sessions that together cover every mode.
inline constexpr std::uint32_t kModesPerSession = 32;
inline constexpr std::uint32_t kSessionsCoveringEveryMode = 65536 / kModesPerSession;

model::Session generate(std::uint64_t seed, std::uint32_t index, const GeneratorSettings &settings = {});

// The mode the `slot`-th covering readPin of session `index` uses.
std::int16_t coveringMode(std::uint64_t seed, std::uint32_t index, std::uint32_t slot);

}  // namespace dorvelnix::sessions
