#include "host/recording/pad_recording.h"

namespace dorvelnix::host {

void PadRecording::deviceReady(const std::string &device) {
    recording_.write(recording_.line("device").text("device", device));
}

void PadRecording::fromHost(const std::string &bytes) {
    // The bytes go through recording_.bytes(), which masks them as the recording asks; adding them
    // directly would bypass that.
    recording_.write(recording_.line("receive")
                         .text("dir", recorded::kToPad)
                         .number("count", static_cast<std::int64_t>(bytes.size()))
                         .text("bytes", recording_.bytes(bytes.data(), bytes.size(), LineDirection::ToPad)));
}

void PadRecording::hostFlushed() { recording_.write(recording_.line("flush-seen")); }

void PadRecording::sent(const char *keys, std::size_t count) {
    const auto sent = static_cast<std::int64_t>(count);
    // The keys have been taken by the line already, so count and result are the same number.
    recording_.write(recording_.line("send")
                         .text("dir", recorded::kFromPad)
                         .number("count", sent)
                         .number("result", sent)
                         .text("bytes", recording_.bytes(keys, count, LineDirection::FromPad)));
}

void PadRecording::hungUp(const std::string &error) {
    JsonObject line = recording_.line("hangup");
    // Replay ends an entry only on a result of 0; after -1 the entry goes on.
    line.number("result", error.empty() ? 0 : -1);
    if (!error.empty()) {
        line.text("error", error);
    }
    recording_.write(line);
}

// These marks are for a reader: replay skips them and finds the entries from the bytes.
void PadRecording::entryStarted(std::size_t number, const char *command) {
    recording_.write(recording_.line("entry-start")
                         .number("entry", static_cast<std::int64_t>(number))
                         .text("command", command));
}

void PadRecording::entryEnded(std::size_t number) {
    recording_.write(recording_.line("entry-end").number("entry", static_cast<std::int64_t>(number)));
}

}  // namespace dorvelnix::host
