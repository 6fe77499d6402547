// What every entry subcommand starts from: the plug-in loaded, one record
// taken from it, and the port the options ask for attached to that record.
#pragma once

#include <memory>
#include <optional>

#include "host/commands/keypad_entry/entry_options.h"
#include "host/loader/host_device.h"
#include "host/port/host_port.h"
#include "host/port/port_recording.h"
#include "host/port/port_trace.h"
#include "host/recording/recording.h"
#include "host/support/exit_codes.h"

namespace dorvelnix::host {

struct Session {
    // Declared first, destroyed last: the port goes before the library does.
    HostDevice device;
    std::unique_ptr<HostPort> port;
    std::unique_ptr<PortTrace> trace;      // between the record and the port, with --trace
    std::unique_ptr<Recording> recording;  // with --record
    std::unique_ptr<PortRecording> portRecording;

    DeviceRecord *record() const { return device.record; }
    SerialPort &serial() const { return port->serial(); }
};

// Sets up `session`; the failure, if any, says what could not be set up.
std::optional<Failure> openSession(EntryOptions &options, Session &session);

// Closes the session's recording, if it has one; the failure says it is
// incomplete.
std::optional<Failure> finishRecording(Session &session);

}  // namespace dorvelnix::host
