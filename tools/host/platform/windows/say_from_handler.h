// Windows: writing to standard error from a crash filter or a console
// control handler.
#pragma once

#include <windows.h>

#include <initializer_list>

#include "support/handler_line.h"

namespace dorvelnix::host {

// Writes `parts` to standard error as one line, in one write.
inline void sayFromHandler(std::initializer_list<const char *> parts) {
    const HandlerLine line(parts);
    DWORD ignored = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.text(), static_cast<DWORD>(line.length()), &ignored,
              nullptr);
}

}  // namespace dorvelnix::host
