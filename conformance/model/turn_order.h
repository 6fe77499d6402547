// Which thread of a Parallel action runs next: the turns the session names,
// skipping threads whose operation has returned, then every thread still
// running in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dorvelnix::model {

class TurnOrder {
public:
    TurnOrder(const std::vector<std::uint8_t> &turns, std::size_t threads);

    // The thread (from 0) to run next, or -1 when every one has finished.
    int next(const std::vector<bool> &finished);

private:
    const std::vector<std::uint8_t> &turns_;
    std::size_t threads_;
    std::size_t cursor_ = 0;
    std::size_t last_;
};

}  // namespace dorvelnix::model
