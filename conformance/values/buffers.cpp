// The caller's buffer at every address a host may hand readPin: every
// alignment, at the very start of a page with an inaccessible page right
// before byte 0 and at the very end of one with an inaccessible page right
// after byte 99, and the bytes around it in patterns a host may leave
// there (zeros, all ones, the keypad's own control bytes).
#include <algorithm>
#include <cstring>
#include <string>

#include "conformance/port/scripted_port.h"
#include "conformance/scenarios/step.h"
#include "conformance/text/hex.h"
#include "conformance/values/guarded_pages.h"
#include "conformance/values/values.h"

namespace dorvelnix::conformance::values {
namespace {

using namespace steps;

constexpr std::size_t kCapacity = 100;
// Offsets from either edge of the page: every alignment up to a cache line.
constexpr std::size_t kOffsets = 64;
constexpr unsigned char kFills[] = {0xee, 0x00, 0xff, 0x0d, 0x08, 0x03, 0x62, 0x80};
constexpr std::size_t kShownAround = 4;

// 150 entry characters, none of them a control byte: a full buffer, and
// 50 dropped.
std::string fullEntry() {
    std::string typed;
    for (std::size_t i = 0; i < kCapacity + 50; ++i) {
        typed += static_cast<char>('0' + i % 10);
    }
    return typed;
}

std::string bytesText(std::size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

struct Placement {
    std::size_t offset;  // of byte 0 in the page
    std::string words;
};

std::string positionName(long position) {
    std::string name = "position " + std::to_string(position);
    if (position < 0) {
        name += " (before the buffer)";
    } else if (position >= static_cast<long>(kCapacity)) {
        name += " (past the buffer's end)";
    }
    return name;
}

// Empty when the page holds `wanted` at `offset` and the fill everywhere
// else; otherwise where it first differs, with the bytes around it.
std::string pageDifference(const GuardedPage &page, std::size_t offset, const std::string &wanted,
                           unsigned char fill) {
    std::string want(page.size(), static_cast<char>(fill));
    want.replace(offset, kCapacity, wanted);
    const char *got = page.bytes();
    std::size_t first = page.size();
    std::size_t differing = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (got[i] != want[i]) {
            first = std::min(first, i);
            ++differing;
        }
    }
    if (differing == 0) {
        return {};
    }
    const std::size_t from = first > kShownAround ? first - kShownAround : 0;
    const std::size_t to = std::min(page.size(), first + kShownAround + 1);
    const long at = static_cast<long>(from) - static_cast<long>(offset);
    const std::string range =
        "at " + std::to_string(at) + " to " + std::to_string(at + static_cast<long>(to - from) - 1);
    return "buffer differs at " + positionName(static_cast<long>(first) - static_cast<long>(offset)) + " (" +
           bytesText(differing) + " in all; positions 0 to 99 are the buffer, " + hexByte(fill) +
           " is a byte the host filled in and the plug-in must leave)\n  got  " + range + ": " +
           hexBytes(std::string(got + from, to - from)) + "\n  want " + range + ": " +
           hexBytes(want.substr(from, to - from));
}

}  // namespace

Result anyBufferAddress(ScenarioContext &context) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return Result::finding(why);
    }
    const GuardedPage page;
    if (page.bytes() == nullptr) {
        throw ToolFailure(page.why());
    }
    std::vector<Placement> placements;
    for (std::size_t offset = 0; offset < kOffsets; ++offset) {
        placements.push_back({offset, "the buffer " + bytesText(offset) +
                                          " after the start of a page, an inaccessible page before it"});
    }
    for (std::size_t gap = 0; gap < kOffsets; ++gap) {
        placements.push_back(
            {page.size() - kCapacity - gap, "the buffer ending " + bytesText(gap) +
                                                " before the end of a page, an inaccessible page after it"});
    }
    const std::string typed = fullEntry();
    const std::string full = typed.substr(0, kCapacity);
    // A full entry, then a short one over it: the bytes past its count
    // keep what the first left.
    const Step steps[] = {
        readPin(1, keys(typed + "\r"), static_cast<std::int16_t>(kCapacity), full,
                entry("82", static_cast<int>(typed.size() + 1))),
        readPin(1, keys("xy\r"), 2, "xy" + full.substr(2), entry("82", 3)),
    };
    std::size_t round = 0;
    for (const Placement &placement : placements) {
        const unsigned char fill = kFills[round++ % (sizeof kFills)];
        std::memset(page.bytes(), fill, page.size());
        char *buffer = page.bytes() + placement.offset;
        for (const Step &step : steps) {
            const std::string done = "on record 1, from the host's thread, " + placement.words +
                                     " (its bytes " + hexByte(fill) +
                                     " before the call): " + describeStep(step);
            context.tell(done);
            ScriptedPort port(step.port);
            port.attachTo(*record);
            const std::int32_t result = callStep(*record, step, buffer);
            why = judgeStep(step, result, port.trace(),
                            pageDifference(page, placement.offset, step.buffer, fill));
            if (!why.empty()) {
                return Result::finding(done + "\n" + why);
            }
        }
    }
    return Result::passed();
}

}  // namespace dorvelnix::conformance::values
