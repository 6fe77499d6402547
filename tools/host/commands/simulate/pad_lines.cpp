#include "host/commands/simulate/pad_lines.h"

#include "host/console/console.h"
#include "host/line/shown_bytes.h"
#include "host/support/time_of_day.h"

namespace dorvelnix::host {

void PadLines::traceLine(const std::string &what) {
    if (trace_) {
        writeErr("trace " + timeOfDay() + " " + what + "\n");
    }
}

void PadLines::deviceReady(const std::string &device) {
    if (!writeOut(device + "\n")) {
        told_ = false;
        if (untold_) {
            untold_();
        }
    }
}

void PadLines::fromHost(const std::string &bytes) {
    // The host sends commands, never an entry: a host developer chasing a
    // wrong command byte sees every one.
    traceLine("host sent " + shownBytes(bytes.data(), bytes.size(), LineDirection::ToPad, Reveal::Shown));
}

void PadLines::hostFlushed() { traceLine("host flushed its input"); }

void PadLines::sent(const char *keys, std::size_t count) {
    traceLine("pad sent " + shownBytes(keys, count, LineDirection::FromPad, reveal_));
}

void PadLines::hungUp(const std::string &error) {
    traceLine("pad hung up the line");
    const std::string entry = "entry " + std::to_string(entry_) + ": ";
    writeErr(entry + (error.empty() ? "hung up the line\n" : "cannot hang up: " + error + "\n"));
}

void PadLines::entryStarted(std::size_t number, const char *command) {
    entry_ = number;
    writeErr("entry " + std::to_string(number) + ": " + command + "\n");
}

void PadLines::entryEnded(std::size_t number) {
    entry_ = 0;
    writeErr("entry " + std::to_string(number) + ": over\n");
}

}  // namespace dorvelnix::host
