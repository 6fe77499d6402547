#include "conformance/long_life/operation_draws.h"

#include <algorithm>

#include "conformance/model/keypad_protocol.h"

namespace dorvelnix::long_life {
namespace {

using model::ActionKind;
using model::ReadReply;

// An entry far past the buffer's end, now and then.
constexpr std::size_t kLongEntry = 150;

}  // namespace

void drawOperation(Draws &draws, const Counts &counts, std::uint32_t index, model::Action &action) {
    action.port.opens.clear();
    action.port.closes.clear();
    action.port.reads.clear();
    action.fill = static_cast<std::uint32_t>(draws.next());
    const std::uint32_t longWaitEvery =
        std::max<std::uint32_t>(1, counts.operations / std::max<std::uint32_t>(1, counts.longWaits));
    const bool longWait = counts.longWaits > 0 && index % longWaitEvery == longWaitEvery / 2 &&
                          index / longWaitEvery < counts.longWaits;
    const std::uint32_t roll = longWait ? 0 : draws.below(100);
    const auto keys = [&](std::size_t count) {
        constexpr std::uint8_t kOdd[] = {0x08, 0x02, 0x61, 0x00, 0xff, 0x1b};
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t key = draws.oneIn(8) ? kOdd[draws.below(sizeof kOdd)]
                                                    : static_cast<std::uint8_t>('0' + draws.below(10));
            action.port.reads.push_back({1, key, false});
        }
    };
    const auto opens = [&]() {
        action.port.opens.push_back(!longWait && draws.oneIn(25)
                                        ? -1 - static_cast<std::int32_t>(draws.below(7))
                                        : static_cast<std::int32_t>(draws.below(3)));
    };
    if (roll < 45) {
        constexpr std::int16_t kModes[] = {1, 2, 1, 2, 0, 3, -1, 12, 21, 111, -32768, 32767};
        action.kind = ActionKind::ReadPin;
        action.mode = longWait ? (index % 2 == 0 ? model::kMode1LongWait : model::kMode2LongWait)
                               : kModes[draws.below(sizeof kModes / sizeof kModes[0])];
        opens();
        keys(draws.oneIn(100) ? kLongEntry : draws.below(9));
        if (draws.oneIn(20)) {
            const std::int32_t results[] = {0, -1, 2};
            action.port.reads.push_back({results[draws.below(3)], 0x37, draws.oneIn(2)});
        } else {
            constexpr std::uint8_t kEnds[] = {0x0d, 0x03, 0x62};
            action.port.reads.push_back({1, kEnds[draws.below(3)], false});
        }
        action.port.closes.push_back(static_cast<std::int32_t>(draws.below(3)) - 1);
    } else if (roll < 65) {
        action.kind = roll < 55 ? ActionKind::BeginEntryMode1 : ActionKind::BeginEntryMode2;
        opens();
    } else if (roll < 85) {
        action.kind = ActionKind::ReadKey;
        action.port.reads.push_back(draws.oneIn(10)
                                        ? ReadReply{-1, 0x41, draws.oneIn(2)}
                                        : ReadReply{1, static_cast<std::uint8_t>(draws.below(256)), false});
    } else {
        action.kind = ActionKind::EndEntry;
        action.port.closes.push_back(static_cast<std::int32_t>(draws.below(13)) - 5);
    }
}

}  // namespace dorvelnix::long_life
