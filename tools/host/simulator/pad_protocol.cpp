/*
 * Steps the pad through its entries without ever waiting itself: host bytes open and close an
 * entry, and the caller asks what is due, hands those keys to the line and reports back how many
 * it took. The script position moves only on that report, so keys the line refused are offered
 * again. A key counts as due only after nextDue or sentScripted has set its time, so nextDue has
 * to be asked first.
 */
#include "host/simulator/pad_protocol.h"

#include <utility>

#include "host/line/pad_bytes.h"
#include "host/support/secret.h"

namespace dorvelnix::host {

PadProtocol::PadProtocol(Script keys, std::chrono::milliseconds keyDelay, Now now)
    : keys_(std::move(keys)), keyDelay_(keyDelay), now_(std::move(now)) {}

PadProtocol::~PadProtocol() {
    secureWipeAll(keys_);
    for (Script &script : perEntry_) {
        secureWipeAll(script);
    }
}

void PadProtocol::settleFor(std::chrono::milliseconds settle) { settle_ = settle; }

void PadProtocol::scriptPerEntry(std::vector<Script> scripts) {
    for (Script &script : perEntry_) {
        secureWipeAll(script);
    }
    perEntry_ = std::move(scripts);
}

std::chrono::milliseconds PadProtocol::settle() const { return settle_ ? *settle_ : kFlushGrace; }

void PadProtocol::startEntry() {
    if (!perEntry_.empty()) {
        secureWipeAll(keys_);
        // The index uses the count before this entry is added: with two scripts the third entry
        // finds started_ at 2, and 2 % 2 takes the first script again.
        keys_ = perEntry_[started_ % perEntry_.size()];
        nextKey_ = 0;
    }
    ++started_;
    active_ = true;
    flushSeen_ = false;
    keyedOff_ = false;
    activeSince_ = now_();
    nextKeyAt_.reset();
}

// The script position stays where it is, so a single script resumes there at the next start.
void PadProtocol::endEntry() {
    active_ = false;
    flushSeen_ = false;
    nextKeyAt_.reset();
    ++ended_;
}

std::vector<const char *> PadProtocol::fromHost(const char *bytes, std::size_t count) {
    std::vector<const char *> started;
    // With a script per entry a start command always begins an entry; one
    // script running on is not restarted by a repeated start command.
    const bool restarts = !perEntry_.empty();
    for (std::size_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        const bool starts = (!active_ || restarts) && (byte == pad::kStartMode1 || byte == pad::kStartMode2);
        if (starts) {
            const bool stepwise = byte == pad::kStartMode2 && previous_[0] == pad::kStepwisePrefix[0] &&
                                  previous_[1] == pad::kStepwisePrefix[1];
            // Closing the running entry first keeps the ended count in step with the started one.
            if (active_) {
                endEntry();
            }
            startEntry();
            started.push_back(byte == pad::kStartMode1 ? "start 0x82"
                              : stepwise               ? "start ESC E 0x81"
                                                       : "start 0x81");
        } else if (active_ && byte == pad::kEndEntry) {
            endEntry();
        }
        previous_[0] = previous_[1];
        previous_[1] = byte;
    }
    return started;
}

// A flush while idle is about bytes that started nothing: the host's flush
// of the next entry is still to come.
void PadProtocol::hostFlushed() {
    if (active_) {
        flushSeen_ = true;
    }
}

bool PadProtocol::mayType() const {
    if (!active_ || keyedOff_) {
        return false;
    }
    const bool settled = now_() >= activeSince_ + settle();
    // With the default 250 ms, a flush 40 ms after the start lets the pad type at once; with a
    // settle of its own the flush is ignored.
    return settle_ ? settled : flushSeen_ || settled;
}

void PadProtocol::scheduleNextKey() {
    if (nextKey_ < keys_.size()) {
        nextKeyAt_ = now_() + keyDelay_ + keys_[nextKey_].pauseBefore;
    } else {
        nextKeyAt_.reset();  // out of keys: the pad goes silent
    }
}

std::optional<PadProtocol::Clock::time_point> PadProtocol::nextDue() {
    if (!active_ || keyedOff_) {
        return std::nullopt;
    }
    if (!mayType()) {
        return activeSince_ + settle();
    }
    // Set only once per key: rescheduling on every call would keep pushing the key into the
    // future.
    if (!nextKeyAt_ && nextKey_ < keys_.size()) {
        scheduleNextKey();
    }
    return nextKeyAt_;
}

bool PadProtocol::keyDue() const { return mayType() && nextKeyAt_ && now_() >= *nextKeyAt_; }

bool PadProtocol::hangUpDue() const { return keyDue() && nextKey_ < keys_.size() && keys_[nextKey_].hangUp; }

std::size_t PadProtocol::dueKeys(char *keys, std::size_t most) const {
    std::size_t count = 0;
    for (std::size_t i = nextKey_; i < keys_.size() && count < most && !keys_[i].hangUp; ++i) {
        // The first key's pause has already passed; a later key with a delay needs its own
        // deadline.
        if (count > 0 && (keyDelay_.count() > 0 || keys_[i].pauseBefore.count() > 0)) {
            break;
        }
        keys[count++] = keys_[i].byte;
        if (endsEntry(keys[count - 1])) {
            break;
        }
    }
    return count;
}

void PadProtocol::sentScripted(std::size_t count) {
    nextKey_ += count;
    nextKeyAt_.reset();
    // Looking at the last key taken is enough, since dueKeys puts nothing after an ending key. A
    // count of 0 at the script's start would index before it.
    if (endsEntry(keys_[nextKey_ - 1].byte)) {
        keyedOff_ = true;
    }
    if (mayType()) {
        scheduleNextKey();
    }
}

void PadProtocol::sentTyped(char key) {
    if (endsEntry(key)) {
        keyedOff_ = true;
        nextKeyAt_.reset();
    }
}

void PadProtocol::hungUp() {
    // Asked before endEntry, which clears the state that hangUpDue reads.
    if (hangUpDue()) {
        ++nextKey_;
    }
    if (active_) {
        endEntry();
    }
}

}  // namespace dorvelnix::host
