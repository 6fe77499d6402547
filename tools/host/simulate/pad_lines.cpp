#include "simulate/pad_lines.h"

#include "simulator/shown_bytes.h"
#include "support/time_of_day.h"

namespace dorvelnix::host {

void PadLines::traceLine(const std::string &what) {
    if (trace_) {
        std::fprintf(err_, "trace %s %s\n", timeOfDay().c_str(), what.c_str());
        std::fflush(err_);
    }
}

void PadLines::deviceReady(const std::string &device) {
    const bool written = std::fprintf(out_, "%s\n", device.c_str()) > 0;
    if (std::fflush(out_) != 0 || !written) {
        told_ = false;
        if (untold_) {
            untold_();
        }
    }
}

void PadLines::fromHost(const std::string &bytes) {
    traceLine("host sent " + shownBytes(bytes.data(), bytes.size(), LineDirection::ToPad, reveal_));
}

void PadLines::hostFlushed() { traceLine("host flushed its input"); }

void PadLines::sent(const char *keys, std::size_t count) {
    traceLine("pad sent " + shownBytes(keys, count, LineDirection::FromPad, reveal_));
}

void PadLines::hungUp(const std::string &error) {
    traceLine("pad hung up the line");
    if (!error.empty()) {
        std::fprintf(err_, "entry %zu: cannot hang up: %s\n", entry_, error.c_str());
    } else {
        std::fprintf(err_, "entry %zu: hung up the line\n", entry_);
    }
    std::fflush(err_);
}

void PadLines::entryStarted(std::size_t number, const char *command) {
    entry_ = number;
    std::fprintf(err_, "entry %zu: %s\n", number, command);
    std::fflush(err_);
}

void PadLines::entryEnded(std::size_t number) {
    entry_ = 0;
    std::fprintf(err_, "entry %zu: over\n", number);
    std::fflush(err_);
}

}  // namespace dorvelnix::host
