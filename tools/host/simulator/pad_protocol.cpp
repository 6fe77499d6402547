#include "simulator/pad_protocol.h"

#include <utility>

#include "simulator/pad_bytes.h"
#include "support/secret.h"

namespace dorvelnix::host {

PadProtocol::PadProtocol(std::vector<ScriptedKey> keys, std::chrono::milliseconds keyDelay, Now now)
    : keys_(std::move(keys)), keyDelay_(keyDelay), now_(std::move(now)) {}

PadProtocol::~PadProtocol() { secureWipeAll(keys_); }

void PadProtocol::startEntry() {
    active_ = true;
    keyedOff_ = false;
    activeSince_ = now_();
    nextKeyAt_.reset();
}

std::vector<const char *> PadProtocol::fromHost(const char *bytes, std::size_t count) {
    std::vector<const char *> started;
    for (std::size_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        if (!active_ && byte == pad::kStartMode1) {
            startEntry();
            started.push_back("start 0x82");
        } else if (!active_ && byte == pad::kStartMode2) {
            const bool stepwise =
                previous_[0] == pad::kStepwisePrefix[0] && previous_[1] == pad::kStepwisePrefix[1];
            startEntry();
            started.push_back(stepwise ? "start ESC E 0x81" : "start 0x81");
        } else if (active_ && byte == pad::kEndEntry) {
            active_ = false;
            flushSeen_ = false;
            nextKeyAt_.reset();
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
    return active_ && !keyedOff_ && (flushSeen_ || now_() >= activeSince_ + kFlushGrace);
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
        return activeSince_ + kFlushGrace;
    }
    if (!nextKeyAt_ && nextKey_ < keys_.size()) {
        scheduleNextKey();
    }
    return nextKeyAt_;
}

bool PadProtocol::keyDue() const { return mayType() && nextKeyAt_ && now_() >= *nextKeyAt_; }

std::size_t PadProtocol::dueKeys(char *keys, std::size_t most) const {
    std::size_t count = 0;
    for (std::size_t i = nextKey_; i < keys_.size() && count < most; ++i) {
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

}  // namespace dorvelnix::host
