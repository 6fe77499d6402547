/*
 * Sits between a device record and its port: each call is forwarded first, then written to the
 * recording as one line, and its result is returned unchanged. The constructor saves the record's
 * handle and table and puts its own in their place. All operations end in finish(), which
 * completes the line and writes it.
 */
#include "host/port/port_recording.h"

#include <algorithm>
#include <utility>

#include "host/port/host_port_table.h"
#include "host/process/interruption.h"

namespace dorvelnix::host {

PortRecording::PortRecording(DeviceRecord &record, Recording &recording, std::function<std::string()> why)
    : handle_(record.portHandle), ops_(record.portOps), recording_(recording), why_(std::move(why)) {
    // The record now holds a plain pointer to this object, which must live as long as calls go
    // through the record.
    record.portHandle = this;
    record.portOps = &portTableOf<PortRecording>();
}

// Asks for the cause only after a negative result. Without a `why_` function, or when it returns
// nothing, the line has no "error".
void PortRecording::finish(JsonObject &line, std::int32_t result) {
    line.number("result", result);
    if (result < 0) {
        const std::string why = why_ ? why_() : std::string();
        if (!why.empty()) {
            line.text("error", why);
        }
    }
    recording_.write(line);
}

std::int32_t PortRecording::open(std::int32_t selector) {
    const std::int32_t result = ops_->open(handle_, selector);
    JsonObject line = recording_.line("open");
    line.number("selector", selector);
    finish(line, result);
    return result;
}

std::int32_t PortRecording::close() {
    const std::int32_t result = ops_->close(handle_);
    JsonObject line = recording_.line("close");
    finish(line, result);
    return result;
}

std::int32_t PortRecording::read(char *bytes, std::int32_t count, std::int32_t timeout) {
    const std::int32_t result = ops_->read(handle_, bytes, count, timeout);
    JsonObject line = recording_.line("read");
    line.text("dir", recorded::kFromPad).number("count", count).number("timeout", timeout);
    // The smaller of result and count bounds the copy to the caller's buffer. A time-out, result
    // 0, gets neither bytes nor a flag.
    if (result > 0) {
        line.text("bytes", recording_.bytes(bytes, static_cast<std::size_t>(std::min(result, count)),
                                            LineDirection::FromPad));
    } else if (result < 0 && interruptingSignal() != 0) {
        line.flag("interrupted", true);
    }
    finish(line, result);
    return result;
}

std::int32_t PortRecording::write(const char *bytes, std::int32_t count) {
    const std::int32_t result = ops_->write(handle_, bytes, count);
    JsonObject line = recording_.line("write");
    // The bytes are those the caller passed, also when the write failed; a negative count records
    // none.
    line.text("dir", recorded::kToPad)
        .number("count", count)
        .text("bytes",
              recording_.bytes(bytes, static_cast<std::size_t>(std::max(count, 0)), LineDirection::ToPad));
    finish(line, result);
    return result;
}

std::int32_t PortRecording::flush() {
    const std::int32_t result = ops_->flush(handle_);
    JsonObject line = recording_.line("flush");
    finish(line, result);
    return result;
}

}  // namespace dorvelnix::host
