// Windows: the module file name of the process, as UTF-8.

#include <windows.h>

#include "host/support/this_program.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {

std::string thisProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return narrowed(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace dorvelnix::host
