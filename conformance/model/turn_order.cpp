#include "conformance/model/turn_order.h"

namespace dorvelnix::model {

TurnOrder::TurnOrder(const std::vector<std::uint8_t> &turns, std::size_t threads)
    : turns_(turns), threads_(threads), last_(threads - 1) {}

int TurnOrder::next(const std::vector<bool> &finished) {
    while (cursor_ < turns_.size()) {
        const std::size_t thread = turns_[cursor_++] % threads_;
        if (!finished[thread]) {
            last_ = thread;
            return static_cast<int>(thread);
        }
    }
    for (std::size_t step = 1; step <= threads_; ++step) {
        const std::size_t thread = (last_ + step) % threads_;
        if (!finished[thread]) {
            last_ = thread;
            return static_cast<int>(thread);
        }
    }
    return -1;
}

}  // namespace dorvelnix::model
