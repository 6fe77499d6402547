#include "host/recording/recording.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/recording/record_file.h"

namespace dorvelnix::host {

std::unique_ptr<Recording> Recording::create(const std::string &path, RecordingSide side, Reveal reveal,
                                             std::string &error) {
    std::string why;
    std::FILE *file = openRecordFile(path, reveal == Reveal::Shown, why);
    if (file == nullptr) {
        error = "cannot record to " + path + ": " + why;
        return nullptr;
    }
    std::unique_ptr<Recording> recording(new Recording(file, path, reveal));
    JsonObject header;
    header.text("recording", recorded::kFormat)
        .number("version", recorded::kVersion)
        .text("side", side == RecordingSide::Host ? "host" : "pad")
        .text("entry", reveal == Reveal::Shown ? "revealed" : "masked");
    recording->write(header);
    return recording;
}

Recording::Recording(std::FILE *file, std::string path, Reveal reveal)
    : file_(file), path_(std::move(path)), reveal_(reveal), start_(std::chrono::steady_clock::now()) {}

Recording::~Recording() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

JsonObject Recording::line(std::string_view op) const {
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
    JsonObject line;
    line.seconds("t", since.count()).text("op", op);
    return line;
}

void Recording::write(const JsonObject &line) {
    // Each line goes out whole as it happens: a session cut short still
    // leaves every line before.
    if (file_ == nullptr) {
        return;
    }
    const std::string text = line.str() + "\n";
    if (std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0) {
        failed_ = true;
    }
}

bool Recording::finish(std::string &error) {
    errno = 0;
    const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
    if (failed_ || !closed) {
        error = "the recording " + path_ +
                " is incomplete: " + (errno != 0 ? std::strerror(errno) : "a write failed");
        return false;
    }
    return true;
}

}  // namespace dorvelnix::host
