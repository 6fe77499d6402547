// The terminal settings to put back on every way out, also from a signal
// handler: the tool's raw keyboard registers what it changed, and whoever
// ends the tool (normally, on a signal or after a crash) restores it.
#pragma once

#include <termios.h>

namespace dorvelnix::host {

// Remembers `saved` as the settings of terminal `fd` to restore.
void keepForRestore(int fd, const termios &saved);

// The settings were restored the normal way: nothing left to restore.
void dropRestore();

// Puts the remembered settings back, if any. Async-signal-safe.
void restoreTerminalNow();

}  // namespace dorvelnix::host
