// Windows: the console mode to put back, kept where a console control
// handler or a crash report can reach it.

#include "host/console/windows/terminal_restore.h"

#include <atomic>

namespace dorvelnix::host {
namespace {

std::atomic<HANDLE> savedConsole{nullptr};
std::atomic<DWORD> savedMode{0};

}  // namespace

void keepForRestore(HANDLE console, DWORD mode) {
    savedMode = mode;
    savedConsole = console;
}

void dropRestore() { savedConsole = nullptr; }

void restoreTerminalNow() {
    const HANDLE console = savedConsole.exchange(nullptr);
    if (console != nullptr) {
        SetConsoleMode(console, savedMode.load());
    }
}

}  // namespace dorvelnix::host
