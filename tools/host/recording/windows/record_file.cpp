// Windows: the recording's file opened without following a reparse point (a
// symbolic link or junction in its place is refused), checked to be a file
// on disk before anything is written, and its access list the owner's alone
// when it may hold a revealed entry.

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include "host/recording/record_file.h"
#include "host/support/windows/owner_only.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {

std::FILE *openRecordFile(const std::string &path, bool secret, std::string &error) {
    OwnerOnly security;
    if (secret && !security.build(error)) {
        return nullptr;
    }
    HANDLE file = CreateFileW(widened(path).c_str(), GENERIC_WRITE | (secret ? WRITE_DAC : 0),
                              FILE_SHARE_READ, secret ? security.attributes() : nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = lastWindowsError();
        return nullptr;
    }
    const auto fail = [file, &error](const std::string &why) -> std::FILE * {
        error = why;
        CloseHandle(file);
        return nullptr;
    };
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information) == 0 || GetFileType(file) != FILE_TYPE_DISK) {
        return fail("not a regular file");
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return fail("it is a symbolic link (not followed)");
    }
    // A file that was there already may be readable by others: its access
    // list becomes the owner's alone, inherited entries dropped.
    if (secret) {
        const DWORD code = SetSecurityInfo(file, SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, security.accessList(), nullptr);
        if (code != ERROR_SUCCESS) {
            return fail("cannot make it the owner's alone: " + windowsErrorText(code));
        }
    }
    if (SetEndOfFile(file) == 0) {
        return fail(lastWindowsError());
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        return fail("cannot open it as a stream");
    }
    std::FILE *stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
        error = "cannot open it as a stream";
    }
    return stream;
}

}  // namespace dorvelnix::host
