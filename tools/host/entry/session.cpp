#include "entry/session.h"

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
    if (options.trace) {
        SerialPort &serial = session.serial();
        session.trace =
            std::make_unique<PortTrace>(*session.record(), options.reveal ? Reveal::Shown : Reveal::Masked,
                                        [&serial] { return serial.lastError(); });
    }
    return std::nullopt;
}

}  // namespace dorvelnix::host
