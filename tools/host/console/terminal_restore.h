// The terminal (or console) settings to put back on every way out, also
// from a signal handler: the tool's raw keyboard registers what it changed
// (platform/*/terminal_restore.h), and whoever ends the tool (normally, on a
// signal or after a crash) restores it.
#pragma once

namespace dorvelnix::host {

// Puts the remembered settings back, if any. Async-signal-safe.
void restoreTerminalNow();

}  // namespace dorvelnix::host
