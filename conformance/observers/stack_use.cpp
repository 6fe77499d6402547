/*
 * Loads a plug-in, runs addDevice, the device type query and PIN entries of growing length, and
 * turns the stack each run used into one verdict text. judgeStack holds the record pointer and
 * lends it to Judge by reference, so addDevice has to fill it before an entry can run. Judge keeps
 * a Measured for each finished run and compares them with the budget and with each other. A run
 * that could not be measured becomes the whole verdict, since the figures are then incomplete.
 */
#include "conformance/observers/stack_use.h"

#include <cstdint>
#include <vector>

#include "conformance/plugin/plugin.h"
#include "conformance/port/scripted_port.h"

namespace dorvelnix::observers::stack {
namespace {

using conformance::PortScript;
using conformance::ScriptedPort;

// A longer entry may cost this much more stack (alignment, a frame laid out
// otherwise), no more.
constexpr std::size_t kGrowthAllowed = 1024;

// Rounds up, so a use just over the budget never prints as the budget itself: 65536 bytes give "64
// KiB", 65537 give "65 KiB".
std::string kib(std::size_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KiB"; }

// `count` digits and Enter.
std::string entryOf(std::size_t count) {
    std::string keys(count, '0');
    for (std::size_t i = 0; i < count; ++i) {
        // The digits cycle, so a count of 12 gives 012345678901.
        keys[i] = static_cast<char>('0' + i % 10);
    }
    return keys + "\r";
}

struct Measured {
    // Compared by address, not by text, in grown() and verdict(), so an operation's name must
    // reach run() as the same pointer each time.
    const char *operation;
    std::size_t keys;  // the entry's length, 0 for none
    std::size_t bytes;
};

class Judge {
public:
    // `record` is read at each call: addDevice, the first, sets it.
    Judge(DeviceRecord *&record, const std::function<void(const std::string &)> &progress)
        : record_(record), progress_(progress) {}

    // Runs `operation` on a measuring thread; false once it could not.
    bool run(const char *operation, std::size_t keys, const std::function<void()> &call) {
        if (progress_) {
            progress_(std::string(operation) +
                      (keys != 0 ? " with an entry of " + std::to_string(keys) + " keys" : std::string()) +
                      " on a thread with a " + kib(kThreadStack) + " stack");
        }
        std::string why;
        const std::optional<std::size_t> used = measure(call, why);
        if (!used) {
            failure_ = "cannot measure: " + why;
            return false;
        }
        // Reached only with a real figure, so the comparisons never see a run that failed.
        measured_.push_back({operation, keys, *used});
        return true;
    }

    // A whole entry and a stepwise one of `keys` keys; false when the use
    // already grew with the entry, so that a longer one is not tried.
    bool entries(std::size_t keys) {
        ScriptedPort whole(PortScript{0, 0, entryOf(keys), 0});
        // Dereferences the record, so entries() may only be called once addDevice has given one.
        whole.attachTo(*record_);
        char buffer[100];
        // What readPin returns or leaves in the buffer is ignored; only its stack use counts here.
        if (!run("readPin", keys, [&] { record_->readPin(record_, buffer, 1); })) {
            return false;
        }
        ScriptedPort stepwise(PortScript{0, 0, entryOf(keys), 0});
        stepwise.attachTo(*record_);
        // Beginning and ending are recorded with 0 keys, which holds them to the budget but keeps
        // them out of the growth comparison.
        if (!run("beginEntryMode1", 0, [&] { record_->beginEntryMode1(record_); }) ||
            !run("readKey", keys,
                 [&] {
                     // One call more than there are digits, for Enter: 1000 keys take 1001 calls.
                     // The whole loop is one measurement, so its figure is the deepest any of the
                     // calls went.
                     for (std::size_t i = 0; i <= keys; ++i) {
                         record_->readKey(record_);
                     }
                 }) ||
            !run("endEntry", 0, [&] { record_->endEntry(record_); })) {
            return false;
        }
        return grown().empty();
    }

    // Each operation whose use grew from the shortest entry to a longer one.
    std::string grown() const {
        std::string text;
        for (const Measured &longer : measured_) {
            for (const Measured &shorter : measured_) {
                // Runs of 0 keys are no baseline. The limit itself still passes: after 2048 bytes
                // at 1000 keys, 3072 at 10000 is accepted and 3073 is growth.
                if (longer.operation == shorter.operation && shorter.keys != 0 &&
                    shorter.keys < longer.keys && longer.bytes > shorter.bytes + kGrowthAllowed) {
                    text += (text.empty() ? "" : "; ") + std::string(longer.operation) + " used " +
                            kib(shorter.bytes) + " of stack with an entry of " +
                            std::to_string(shorter.keys) + " keys and " + kib(longer.bytes) +
                            " with one of " + std::to_string(longer.keys) +
                            ": its stack grows with the entry";
                    // One shorter entry is enough to report this longer one, so it is not listed
                    // again against the next.
                    break;
                }
            }
        }
        return text;
    }

    std::string verdict() const {
        if (!failure_.empty()) {
            return failure_;
        }
        std::string text;
        // The most each operation used over the budget, once.
        std::vector<const char *> told;
        for (const Measured &over : measured_) {
            // A use of exactly the budget passes.
            if (over.bytes <= kBudget) {
                continue;
            }
            bool already = false;
            for (const char *name : told) {
                already = already || name == over.operation;
            }
            if (already) {
                continue;
            }
            told.push_back(over.operation);
            text += (text.empty() ? "" : "; ") + std::string(over.operation) + " used " + kib(over.bytes) +
                    " of stack" +
                    (over.keys != 0 ? " with an entry of " + std::to_string(over.keys) + " keys"
                                    : std::string()) +
                    ", over the budget of " + kib(kBudget);
        }
        // Added after the budget findings, so an operation can be named for both.
        const std::string growth = grown();
        if (!growth.empty()) {
            text += (text.empty() ? "" : "; ") + growth;
        }
        return text;
    }

private:
    DeviceRecord *&record_;
    // Held by reference, so the function must outlive the Judge; judgeStack's own parameter does.
    const std::function<void(const std::string &)> &progress_;
    std::vector<Measured> measured_;
    std::string failure_;
};

}  // namespace

std::string judgeStack(const std::string &path, const std::function<void(const std::string &)> &progress) {
    // Declared before the record and the Judge, so it is destroyed after them.
    conformance::Plugin plugin(path);
    const DorvelnixAddDevice addDevice = plugin.addDevice();
    if (addDevice == nullptr) {
        return "cannot use " + path + ": " + plugin.error();
    }
    DeviceRecord *record = nullptr;
    Judge judge(record, progress);
    // The null check comes second because the record is only set while run() is under way.
    if (!judge.run("addDevice", 0, [&] { record = addDevice(); }) || record == nullptr) {
        const std::string failed = judge.verdict();
        // A failed measurement or a use over the budget is told first; the missing record is named
        // only when there is neither.
        return failed.empty() ? "addDevice gave no record" : failed;
    }
    judge.run("getDeviceType", 0, [&] { record->getDeviceType(); });
    for (const std::size_t keys : kEntryLengths) {
        // Growth already seen at 10000 keys spares the run at 100000; what was measured until then
        // still reaches the verdict.
        if (!judge.entries(keys)) {
            break;
        }
    }
    return judge.verdict();
}

}  // namespace dorvelnix::observers::stack
