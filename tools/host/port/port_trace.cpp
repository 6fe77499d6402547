/*
 * Prints one line on standard error for each port call, after forwarding it to the port the record
 * held before. The result goes back to the caller unchanged. Each operation builds its own text,
 * and line() adds the time and, for a failure, the cause.
 */
#include "host/port/port_trace.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "conformance/text/escape.h"
#include "host/console/console.h"
#include "host/line/shown_bytes.h"
#include "host/port/host_port_table.h"
#include "host/support/time_of_day.h"

namespace dorvelnix::host {

PortTrace::PortTrace(DeviceRecord &record, Reveal reveal, std::function<std::string()> why)
    : handle_(record.portHandle), ops_(record.portOps), reveal_(reveal), why_(std::move(why)) {
    // The initializers above have already saved the old handle and table. Replacing them earlier
    // would make the trace forward to itself.
    record.portHandle = this;
    record.portOps = &portTableOf<PortTrace>();
}

// Runs after the forwarded call, so the time shown is that of its return, and `why_` can tell of
// the failure just met.
void PortTrace::line(const std::string &call, std::int32_t result) {
    std::string text = timeOfDay() + " " + call;
    if (result < 0) {
        const std::string why = why_ ? why_() : std::string();
        if (!why.empty()) {
            // The cause may name the device as the person gave it.
            text += " (" + conformance::escapedControls(why) + ")";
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
    // A read without data shows as "read(count 1, timeout 60) -> 0: timed out"; a negative result
    // gets its cause from line() instead.
    std::string call = "read(count " + std::to_string(count) + ", timeout " + std::to_string(timeout) +
                       ") -> " + std::to_string(result);
    if (result > 0) {
        // Bounded by count, so that no more than the caller's buffer is shown.
        call += ": " + shownBytes(bytes, static_cast<std::size_t>(std::min(result, count)),
                                  LineDirection::FromPad, reveal_);
    } else if (result == 0) {
        call += ": timed out";
    }
    line(call, result);
    return result;
}

std::int32_t PortTrace::write(const char *bytes, std::int32_t count) {
    const std::int32_t result = ops_->write(handle_, bytes, count);
    // Shows the bytes asked for, also when the write failed. A negative count shows no bytes, but
    // the number is printed as passed.
    line("write(" +
             shownBytes(bytes, static_cast<std::size_t>(std::max(count, 0)), LineDirection::ToPad, reveal_) +
             ", count " + std::to_string(count) + ") -> " + std::to_string(result),
         result);
    return result;
}

std::int32_t PortTrace::flush() {
    const std::int32_t result = ops_->flush(handle_);
    line("flush() -> " + std::to_string(result), result);
    return result;
}

}  // namespace dorvelnix::host
