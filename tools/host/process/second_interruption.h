// What every platform's interruption does alike, for its handler: the
// first interruption is kept (and interrupts the entry), and a second one
// while the first is being handled ends the tool at once, the child
// processes taken along, the terminal restored and the clean-ups run.
// Everything here is async-signal-safe.
#pragma once

namespace dorvelnix::host {

// Keeps `signal` as the interruption, unless there is one already.
void keepInterruption(int signal);

// When the tool was interrupted already, ends it at once by `endNow`,
// which does not return, with this signal and the first; else nothing.
void endIfInterruptedAgain(int signal, void (*endNow)(int signal, int first));

}  // namespace dorvelnix::host
