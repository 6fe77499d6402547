/*
 * Hashes a counter with wrapping unsigned arithmetic, so a stream depends on its starting state
 * alone.
 */
#include "conformance/sessions/random.h"

namespace dorvelnix::sessions {

std::uint64_t mix64(std::uint64_t value) {
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

Random Random::forSession(std::uint64_t seed, std::uint32_t index) {
    // The index is mixed before it meets the seed; plain neighbouring states would give the same
    // stream shifted by one draw.
    return Random(mix64(seed ^ mix64(0x5e5510000000ull + index)));
}

std::uint64_t Random::next() { return mix64(state_++ * 0x9e3779b97f4a7c15ull); }

std::uint32_t Random::below(std::uint32_t bound) {
    // Rejection keeps it uniform: draws from the incomplete last stretch of
    // the 32-bit range are drawn again.
    const std::uint32_t limit = static_cast<std::uint32_t>(-bound) % bound;
    // For bound 10 the limit is 4294967286 % 10 = 6: draws 0 to 5 are dropped, and the other
    // 4294967290 share out evenly.
    for (;;) {
        const auto value = static_cast<std::uint32_t>(next() >> 32);
        if (value >= limit) {
            return value % bound;
        }
    }
}

std::int32_t Random::between(std::int32_t low, std::int32_t high) {
    const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low) + 1;
    // The full range spans 4294967296, one more than below() can take.
    if (span > 0xffffffffull) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(next()));
    }
    return static_cast<std::int32_t>(low +
                                     static_cast<std::int64_t>(below(static_cast<std::uint32_t>(span))));
}

}  // namespace dorvelnix::sessions
