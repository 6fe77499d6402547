// The exit codes of dorvelnix-host: one for each kind of problem, so a script
// can tell them apart.
#pragma once

#include <string>

namespace dorvelnix::host {

enum ExitCode : int {
    kExitOk = 0,
    kExitCheckFailed = 1,    // check: at least one scenario failed
    kExitUsage = 2,          // unknown command, option, mode or key name
    kExitPluginMissing = 3,  // no such file
    kExitPluginUnloadable = 4,
    kExitNoAddDevice = 5,
    kExitNotPinDevice = 6,    // the device type is not "pin"
    kExitPortUnusable = 7,    // the port cannot be opened or configured
    kExitEntryFailed = 8,     // the plug-in reported a failed read (time-out or port error)
    kExitNoRecord = 9,        // addDevice returned a null record
    kExitPluginCrashed = 10,  // the plug-in crashed in one of its operations
    kExitPluginHung = 11,     // check: loading or addDevice did not return within the time limit
    kExitToolFailed = 12,     // the tool itself could not go on (memory, processes, files, output)
    kExitPluginEnded = 13,    // the plug-in ended the process: exit, abort, an exception it let out
};

// A failure to report: the exit code and a one-line message naming the problem.
struct Failure {
    ExitCode code;
    std::string message;
};

}  // namespace dorvelnix::host
