// The operations of a long run, drawn from a seed: which operation, in which
// mode, and what the port answers during it, with the long-wait entries
// spread evenly over the run so that every run has as many as it asks for.
#pragma once

#include <cstdint>

#include "conformance/long_life/long_life.h"
#include "conformance/model/session.h"

namespace dorvelnix::long_life {

// SplitMix64: the same draws from a seed on every platform and library.
class Draws {
public:
    explicit Draws(std::uint64_t seed) : state_(seed ^ 0x6c6f6e676c696665ULL) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
    bool oneIn(std::uint32_t chances) { return below(chances) == 0; }

private:
    std::uint64_t state_;
};

// Operation `index` of a run of `counts`, into `action` (whose lists keep
// their room from one operation to the next).
void drawOperation(Draws &draws, const Counts &counts, std::uint32_t index, model::Action &action);

}  // namespace dorvelnix::long_life
