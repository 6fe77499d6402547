// The generated phase's own random numbers: the same sequence from the same
// seed with every compiler and standard library (no std distributions,
// whose results differ between libraries).
#pragma once

#include <cstdint>
#include <vector>

namespace dorvelnix::sessions {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    // The stream of session `index` of `seed`.
    static Random forSession(std::uint64_t seed, std::uint32_t index);

    std::uint64_t next();
    // Uniform in [0, bound); bound > 0.
    std::uint32_t below(std::uint32_t bound);
    // Uniform in [low, high].
    std::int32_t between(std::int32_t low, std::int32_t high);
    bool percent(std::uint32_t chance) { return below(100) < chance; }

    template <typename T>
    const T &pick(const std::vector<T> &items) {
        return items[below(static_cast<std::uint32_t>(items.size()))];
    }
    template <typename T>
    void shuffle(std::vector<T> &items) {
        for (std::size_t i = items.size(); i > 1; --i) {
            const std::size_t j = below(static_cast<std::uint32_t>(i));
            std::swap(items[i - 1], items[j]);
        }
    }

private:
    std::uint64_t state_;
};

// One step of splitmix64: a good 64-bit mix of its argument.
std::uint64_t mix64(std::uint64_t value);

}  // namespace dorvelnix::sessions
