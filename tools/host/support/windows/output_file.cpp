// Windows: the name checked by its attributes (a reparse point, a symbolic
// link or junction, is refused), the new file created beside it with
// CREATE_NEW under a random name, an owner-only one with its access list
// given at creation, and put in place with MoveFileExW, which replaces the
// name itself. The file is opened sharing deletion, so that it can be
// renamed while it is open.

#include <windows.h>

#include <random>
#include <utility>

#include "host/support/output_file.h"
#include "host/support/windows/owner_only.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {
namespace {

// Names tried before create() gives up; only a clash with an existing file leads to another try.
constexpr int kNameTries = 64;

// Empty when the name may be replaced, else the reason. A name that does not exist is fine; if its
// folder is missing, creating the new file fails and gives the reason. Both create() and
// putInPlace() ask, as the name may change between them.
std::string whyNotReplaced(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? std::string()
                                                                            : windowsErrorText(code);
    }
    // Tested before the directory attribute, since a junction or a link to a directory carries
    // both.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return "it is a symbolic link (not followed)";
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "not a regular file (a directory)";
    }
    return {};
}

}  // namespace

// `file` is invalid once close() has run; `temporary` names the new file until it is moved to
// `path`.
struct OutputFile::Native {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    std::wstring path;
};

OutputFile::OutputFile(std::string path, std::unique_ptr<Native> native)
    : path_(std::move(path)), native_(std::move(native)) {}

// Removes the new file unless putInPlace() succeeded, even when close() did. The handle goes
// first, since an open one could keep the deleted name in use.
OutputFile::~OutputFile() {
    if (native_->file != INVALID_HANDLE_VALUE) {
        CloseHandle(native_->file);
    }
    if (!inPlace_) {
        DeleteFileW(native_->temporary.c_str());
    }
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string &path, FileReaders readers,
                                               std::string &error) {
    const std::size_t slash = path.find_last_of("/\\");
    // The folder keeps its separator, so that "out/report.txt" splits into "out/" and
    // "report.txt", and a bare name gets an empty folder. Staying in the same folder lets the
    // later move be a plain rename.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    if (name.empty() || name == "." || name == "..") {
        error = "not a file name";
        return nullptr;
    }
    auto native = std::make_unique<Native>();
    native->path = widened(path);
    if (std::string why = whyNotReplaced(native->path); !why.empty()) {
        error = why;
        return nullptr;
    }
    // Must outlive the CreateFileW calls below, which read the descriptor through the pointer it
    // hands out.
    OwnerOnly security;
    const bool ownerOnly = readers == FileReaders::OwnerOnly;
    if (ownerOnly && !security.build(error)) {
        return nullptr;
    }
    std::random_device seed;
    std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 ^ seed());
    for (int attempt = 0; attempt < kNameTries && native->file == INVALID_HANDLE_VALUE; ++attempt) {
        // For "out/report.txt" this gives a name such as "out/.report.txt.123456789.new".
        native->temporary =
            widened(folder + "." + name + "." + std::to_string(random() % 1000000000) + ".new");
        // CREATE_NEW fails rather than open an existing file, so a clash of names never touches
        // another file's contents.
        native->file = CreateFileW(
            native->temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
            ownerOnly ? security.attributes() : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (native->file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            error = lastWindowsError();
            return nullptr;
        }
    }
    if (native->file == INVALID_HANDLE_VALUE) {
        error = "cannot find a free name for the new file beside it";
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(path, std::move(native)));
}

bool OutputFile::write(std::string_view text) {
    // The first failure is final: a later piece written after a gap would leave a text with a hole
    // in it. A non-empty `writeError_` marks that state.
    if (!writeError_.empty()) {
        return false;
    }
    while (!text.empty()) {
        DWORD put = 0;
        // WriteFile takes a DWORD count, so 0x18000000 bytes need at least two calls; the loop
        // also carries on after a partial write.
        const DWORD most = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
        if (WriteFile(native_->file, text.data(), most, &put, nullptr) == 0 || put == 0) {
            writeError_ = lastWindowsError();
            return false;
        }
        text.remove_prefix(put);
    }
    return true;
}

bool OutputFile::putInPlace(std::string &error) {
    if (!writeError_.empty()) {
        error = writeError_;  // never a cut file in the name's place
        return false;
    }
    if (std::string why = whyNotReplaced(native_->path); !why.empty()) {
        error = why;
        return false;
    }
    // Flushed before the move, so that the old file is given up only once the new contents have
    // been written out. If either step fails, `inPlace_` stays false and the destructor removes
    // the new file.
    if (FlushFileBuffers(native_->file) == 0 ||
        MoveFileExW(native_->temporary.c_str(), native_->path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        error = lastWindowsError();
        return false;
    }
    inPlace_ = true;
    return true;
}

bool OutputFile::close(std::string &error) {
    // Taken out of `native_` at once, so that neither a second close() nor the destructor closes
    // the handle again.
    const HANDLE file = std::exchange(native_->file, INVALID_HANDLE_VALUE);
    if (file == INVALID_HANDLE_VALUE) {
        error = "closed already";
        return false;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    // The reason is fetched before CloseHandle, which could overwrite the last error.
    const std::string flushError = flushed ? std::string() : lastWindowsError();
    const bool closed = CloseHandle(file) != 0;
    if (!writeError_.empty() || !flushed || !closed) {
        // The earliest failure is reported: a write's, then the flush's, then that of closing.
        error = !writeError_.empty() ? writeError_ : !flushed ? flushError : lastWindowsError();
        return false;
    }
    return true;
}

}  // namespace dorvelnix::host
