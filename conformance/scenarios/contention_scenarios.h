// Scenarios of real contention: many host threads released together on
// addDevice, on getDeviceType, and on readPin raising the time-out while
// other entries read with it, round after round, each round on a fresh load
// (crowd.h says which threads take part).
#pragma once

#include <cstdint>

#include "conformance/scenarios/scenarios.h"

namespace dorvelnix::conformance {

// How long a scenario goes on: at least `rounds` rounds, and then until the
// threads have overlapped `overlaps` times (calls during which another
// thread's call began or ended, or raises of the time-out during which
// another thread read), up to `mostRounds`. Rounds are counted, never timed: a busy
// machine, on which the threads overlap less, gets more rounds, not a
// weaker verdict.
struct Contention {
    int rounds;
    int mostRounds;
    std::uint64_t overlaps;
};

inline constexpr Contention kAddDeviceContention = {4, 500, 8192};
inline constexpr Contention kDeviceTypeContention = {4, 4, 0};
inline constexpr Contention kTimeoutContention = {8, 1000, 8192};

Result contendedAddDevice(ScenarioContext &context, const Contention &contention);
Result contendedDeviceType(ScenarioContext &context, const Contention &contention);
Result contendedTimeout(ScenarioContext &context, const Contention &contention);

}  // namespace dorvelnix::conformance
