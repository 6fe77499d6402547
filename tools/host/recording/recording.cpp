#include "host/recording/recording.h"

#include <utility>

#include "conformance/text/escape.h"

namespace dorvelnix::host {

std::unique_ptr<Recording> Recording::create(const std::string &path, RecordingSide side, Reveal reveal,
                                             std::string &error) {
    std::string why;
    std::unique_ptr<OutputFile> file = OutputFile::create(
        path, reveal == Reveal::Shown ? FileReaders::OwnerOnly : FileReaders::AsUsual, why);
    const std::string shown = conformance::escapedControls(path);
    if (!file) {
        error = "cannot record to " + shown + ": " + why;
        return nullptr;
    }
    JsonObject header;
    header.text("recording", recorded::kFormat)
        .number("version", recorded::kVersion)
        .text("side", side == RecordingSide::Host ? "host" : "pad")
        .text("entry", reveal == Reveal::Shown ? "revealed" : "masked");
    if (!file->write(header.str() + "\n") || !file->putInPlace(why)) {
        file->close(why);
        error = "cannot record to " + shown + ": " + why;
        return nullptr;
    }
    return std::unique_ptr<Recording>(new Recording(std::move(file), shown, reveal));
}

Recording::Recording(std::unique_ptr<OutputFile> file, std::string path, Reveal reveal)
    : file_(std::move(file)),
      path_(std::move(path)),
      reveal_(reveal),
      start_(std::chrono::steady_clock::now()) {}

Recording::~Recording() {
    if (file_) {
        std::string ignored;
        file_->close(ignored);
    }
}

JsonObject Recording::line(std::string_view op) const {
    // A steady clock does not go back when the system time is set, and replay refuses times that
    // do.
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
    JsonObject line;
    line.seconds("t", since.count()).text("op", op);
    return line;
}

void Recording::write(const JsonObject &line) {
    // Each line goes out whole as it happens: a session cut short still
    // leaves every line before.
    if (!file_ || failed_) {
        return;
    }
    if (!file_->write(line.str() + "\n")) {
        failed_ = true;
        if (whenFailed_) {
            whenFailed_();
        }
    }
}

bool Recording::finish(std::string &error) {
    std::string why;
    const bool closed = file_->close(why);
    file_.reset();
    if (!closed) {
        error = "the recording " + path_ + " is incomplete: " + why;
        return false;
    }
    return true;
}

}  // namespace dorvelnix::host
