// POSIX: what the raw keyboard tells support/terminal_restore.h.
#pragma once

#include <termios.h>

#include "host/console/terminal_restore.h"

namespace dorvelnix::host {

// Remembers `saved` as the settings of terminal `fd` to restore.
void keepForRestore(int fd, const termios &saved);

// The settings were restored the normal way: nothing left to restore.
void dropRestore();

}  // namespace dorvelnix::host
