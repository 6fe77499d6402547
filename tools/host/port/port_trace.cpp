#include "port/port_trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "port/host_port_table.h"
#include "simulator/pad_bytes.h"
#include "support/console.h"
#include "text/hex.h"

namespace dorvelnix::host {
namespace {

constexpr char kMasked[] = "**";

// The bytes of the keypad protocol: what the plug-in sends, and the key
// bytes it gives a meaning. Every other byte may be part of an entry.
bool isCommandByte(char byte) {
    return byte == pad::kStartMode1 || byte == pad::kStartMode2 || byte == pad::kEndEntry ||
           byte == pad::kStepwisePrefix[0] || byte == pad::kStepwisePrefix[1];
}

bool isControlKey(char byte) {
    for (const char key :
         {pad::kSkippedStx, pad::kSkippedA, pad::kClear, pad::kEndEtx, pad::kEndEnter, pad::kEndB}) {
        if (byte == key) {
            return true;
        }
    }
    return false;
}

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1'000'000;
    // Traced from the main thread only, so the shared result is safe.
    const std::tm local = *std::localtime(&seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(micros));
    return text;
}

}  // namespace

std::string tracedBytes(const char *bytes, std::int32_t count, bool written, Reveal reveal) {
    std::string shown;
    for (std::int32_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        const bool known = written ? isCommandByte(byte) : isControlKey(byte);
        if (!shown.empty()) {
            shown += ' ';
        }
        if (known || reveal == Reveal::Shown) {
            shown += conformance::hexByte(byte);
        } else {
            shown += kMasked;
        }
    }
    return shown;
}

PortTrace::PortTrace(DeviceRecord &record, Reveal reveal, std::function<std::string()> why)
    : handle_(record.portHandle), ops_(record.portOps), reveal_(reveal), why_(std::move(why)) {
    record.portHandle = this;
    record.portOps = &portTableOf<PortTrace>();
}

void PortTrace::line(const std::string &call, std::int32_t result) {
    std::string text = timestamp() + " " + call;
    if (result < 0) {
        const std::string why = why_ ? why_() : std::string();
        if (!why.empty()) {
            text += " (" + why + ")";
        }
    }
    writeErr("trace " + text + "\n");
}

std::int32_t PortTrace::open(std::int32_t selector) {
    const std::int32_t result = ops_->open(handle_, selector);
    line("open(" + std::to_string(selector) + ") -> " + std::to_string(result), result);
    return result;
}

std::int32_t PortTrace::close() {
    const std::int32_t result = ops_->close(handle_);
    line("close() -> " + std::to_string(result), result);
    return result;
}

std::int32_t PortTrace::read(char *bytes, std::int32_t count, std::int32_t timeout) {
    const std::int32_t result = ops_->read(handle_, bytes, count, timeout);
    std::string call = "read(count " + std::to_string(count) + ", timeout " + std::to_string(timeout) +
                       ") -> " + std::to_string(result);
    if (result > 0) {
        call += ": " + tracedBytes(bytes, std::min(result, count), false, reveal_);
    } else if (result == 0) {
        call += ": timed out";
    }
    line(call, result);
    return result;
}

std::int32_t PortTrace::write(const char *bytes, std::int32_t count) {
    const std::int32_t result = ops_->write(handle_, bytes, count);
    line("write(" + tracedBytes(bytes, std::max(count, 0), true, reveal_) + ", count " +
             std::to_string(count) + ") -> " + std::to_string(result),
         result);
    return result;
}

std::int32_t PortTrace::flush() {
    const std::int32_t result = ops_->flush(handle_);
    line("flush() -> " + std::to_string(result), result);
    return result;
}

}  // namespace dorvelnix::host
