// Windows: the library's import address table is pointed at replacements
// when the loader has mapped it, before its DllMain (loader.h,
// import_table.h); everything the library calls through it is its own.
// What it would call around the table (a system call made directly, a
// function found by walking another module's exports) is not seen, nor
// what the DLLs it uses do for it (a C++ runtime DLL's std::thread).

#include "conformance/observers/platform.h"

#include <fcntl.h>
#include <io.h>

#include "conformance/observers/windows/loader.h"
#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::platform {
namespace {

// Standard output and error go to temporary files while watched (the C
// runtime's descriptors and the system's handles both), so that nothing the
// library writes reaches the host's own output, and every byte is seen.
struct Diversion {
    DWORD which;     // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
    int descriptor;  // 1 or 2
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE savedHandle = nullptr;
    int savedDescriptor = -1;
};

// In the order of Stream.
Diversion diversions[] = {{STD_OUTPUT_HANDLE, 1, INVALID_HANDLE_VALUE, nullptr, -1},
                          {STD_ERROR_HANDLE, 2, INVALID_HANDLE_VALUE, nullptr, -1}};

Diversion &diversionOf(Stream stream) { return diversions[static_cast<std::size_t>(stream)]; }

HANDLE temporaryFile() {
    wchar_t directory[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH, directory) == 0 || GetTempFileNameW(directory, L"dvx", 0, name) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

}  // namespace

bool divert(Stream stream) {
    Diversion &diversion = diversionOf(stream);
    diversion.file = temporaryFile();
    HANDLE forRuntime = nullptr;
    if (diversion.file == INVALID_HANDLE_VALUE ||
        DuplicateHandle(GetCurrentProcess(), diversion.file, GetCurrentProcess(), &forRuntime, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        if (diversion.file != INVALID_HANDLE_VALUE) {
            CloseHandle(diversion.file);
            diversion.file = INVALID_HANDLE_VALUE;
        }
        return false;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(forRuntime), _O_WRONLY | _O_BINARY);
    diversion.savedDescriptor = _dup(diversion.descriptor);
    if (descriptor >= 0) {
        _dup2(descriptor, diversion.descriptor);
        _close(descriptor);
    }
    diversion.savedHandle = GetStdHandle(diversion.which);
    SetStdHandle(diversion.which, diversion.file);
    return true;
}

void undivert(Stream stream) {
    Diversion &diversion = diversionOf(stream);
    SetStdHandle(diversion.which, diversion.savedHandle);
    if (diversion.savedDescriptor >= 0) {
        _dup2(diversion.savedDescriptor, diversion.descriptor);
        _close(diversion.savedDescriptor);
        diversion.savedDescriptor = -1;
    }
    SetFilePointer(diversion.file, 0, nullptr, FILE_BEGIN);
}

std::size_t readDiverted(Stream stream, char *bytes, std::size_t most) {
    DWORD got = 0;
    return ReadFile(diversionOf(stream).file, bytes, static_cast<DWORD>(most), &got, nullptr) != 0 ? got : 0;
}

void closeDiverted(Stream stream) {
    Diversion &diversion = diversionOf(stream);
    CloseHandle(diversion.file);
    diversion.file = INVALID_HANDLE_VALUE;
}

std::string unobservable(Row) { return {}; }

bool ready(std::string &why) { return loader::available(why); }

bool start(const std::string &path, std::string &why) {
    if (!loader::watchFor(path, why)) {
        return false;
    }
    return true;
}

void stop() { loader::stopWatching(); }

std::vector<Span> writableImage() { return loader::writable(); }

void findImage(const void *inside) { loader::locate(inside); }

void forgetImage() { loader::forget(); }

void giveBack(void *memory) { replaced::giveBack(memory); }

}  // namespace dorvelnix::observers::platform
