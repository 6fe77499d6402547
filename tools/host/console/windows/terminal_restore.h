// Windows: what the raw console keyboard tells support/terminal_restore.h.
#pragma once

#include <windows.h>

#include "host/console/terminal_restore.h"

namespace dorvelnix::host {

// Remembers `mode` as the mode of console input `console` to restore.
void keepForRestore(HANDLE console, DWORD mode);

// The mode was restored the normal way: nothing left to restore.
void dropRestore();

}  // namespace dorvelnix::host
