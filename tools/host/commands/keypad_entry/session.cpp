#include "host/commands/keypad_entry/session.h"

namespace dorvelnix::host {

std::optional<Failure> openSession(EntryOptions &options, Session &session) {
    if (auto failure = loadDevice(options.pluginPath, session.device)) {
        return failure;
    }
    std::optional<Failure> failure;
    session.port = HostPort::create(options, failure);
    if (!session.port) {
        return failure;
    }
    session.serial().attachTo(*session.record());
    const Reveal reveal = options.reveal ? Reveal::Shown : Reveal::Masked;
    SerialPort &serial = session.serial();
    const auto why = [&serial] { return serial.lastError(); };
    if (options.trace) {
        session.trace = std::make_unique<PortTrace>(*session.record(), reveal, why);
    }
    if (!options.recordPath.empty()) {
        std::string error;
        session.recording = Recording::create(options.recordPath, RecordingSide::Host, reveal, error);
        if (!session.recording) {
            return Failure{kExitToolFailed, error};
        }
        session.portRecording = std::make_unique<PortRecording>(*session.record(), *session.recording, why);
    }
    return std::nullopt;
}

std::optional<Failure> finishRecording(Session &session) {
    std::string error;
    if (session.recording && !session.recording->finish(error)) {
        return Failure{kExitToolFailed, error};
    }
    return std::nullopt;
}

}  // namespace dorvelnix::host
