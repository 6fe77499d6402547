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
constexpr std::size_t kMostCapturedBytes = 64 * 1024;

struct Redirection {
    DWORD which;     // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
    int descriptor;  // 1 or 2
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE savedHandle = nullptr;
    int savedDescriptor = -1;
    std::string gathered;
};

// In the order of Stream.
Redirection redirections[] = {{STD_OUTPUT_HANDLE, 1, INVALID_HANDLE_VALUE, nullptr, -1, {}},
                              {STD_ERROR_HANDLE, 2, INVALID_HANDLE_VALUE, nullptr, -1, {}}};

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

void redirect(Redirection &redirection) {
    redirection.gathered.clear();
    redirection.file = temporaryFile();
    HANDLE forRuntime = nullptr;
    if (redirection.file == INVALID_HANDLE_VALUE ||
        DuplicateHandle(GetCurrentProcess(), redirection.file, GetCurrentProcess(), &forRuntime, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        return;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(forRuntime), _O_WRONLY | _O_BINARY);
    redirection.savedDescriptor = _dup(redirection.descriptor);
    if (descriptor >= 0) {
        _dup2(descriptor, redirection.descriptor);
        _close(descriptor);
    }
    redirection.savedHandle = GetStdHandle(redirection.which);
    SetStdHandle(redirection.which, redirection.file);
}

void restore(Redirection &redirection) {
    if (redirection.file == INVALID_HANDLE_VALUE) {
        return;
    }
    SetStdHandle(redirection.which, redirection.savedHandle);
    if (redirection.savedDescriptor >= 0) {
        _dup2(redirection.savedDescriptor, redirection.descriptor);
        _close(redirection.savedDescriptor);
        redirection.savedDescriptor = -1;
    }
    SetFilePointer(redirection.file, 0, nullptr, FILE_BEGIN);
    char bytes[4096];
    DWORD got = 0;
    while (redirection.gathered.size() < kMostCapturedBytes &&
           ReadFile(redirection.file, bytes, sizeof bytes, &got, nullptr) != 0 && got > 0) {
        redirection.gathered.append(bytes, got);
    }
    CloseHandle(redirection.file);
    redirection.file = INVALID_HANDLE_VALUE;
}

}  // namespace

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

void redirect(Stream stream) { redirect(redirections[static_cast<std::size_t>(stream)]); }

std::string restore(Stream stream) {
    Redirection &redirection = redirections[static_cast<std::size_t>(stream)];
    restore(redirection);
    return redirection.gathered;
}

}  // namespace dorvelnix::observers::platform
