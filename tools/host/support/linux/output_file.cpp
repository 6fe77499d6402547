// POSIX: the name checked with lstat (which never follows a link), the new
// file created with O_EXCL beside it under a random name, and put in place
// with rename(2), which replaces the name itself and never follows a link
// planted there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "host/support/linux/write_all.h"
#include "host/support/output_file.h"

namespace dorvelnix::host {
namespace {

constexpr int kNameTries = 64;

// What is at `path`, as a reason not to replace it; empty when it may be.
std::string whyNotReplaced(const std::string &path) {
    struct stat there {};
    if (lstat(path.c_str(), &there) != 0) {
        return errno == ENOENT ? std::string() : std::strerror(errno);
    }
    if (S_ISLNK(there.st_mode)) {
        return "it is a symbolic link (not followed)";
    }
    if (S_ISDIR(there.st_mode)) {
        return "not a regular file (a directory)";
    }
    if (S_ISFIFO(there.st_mode) || S_ISSOCK(there.st_mode)) {
        return "not a regular file (a FIFO or socket)";
    }
    if (!S_ISREG(there.st_mode)) {
        return "not a regular file (a device)";
    }
    if (there.st_uid != geteuid()) {
        return "another user's file (not replaced)";
    }
    if (there.st_nlink != 1) {
        return "the file has other names, " + std::to_string(there.st_nlink) + " hard links (not replaced)";
    }
    return {};
}

}  // namespace

struct OutputFile::Native {
    int fd = -1;
    std::string temporary;
};

OutputFile::OutputFile(std::string path, std::unique_ptr<Native> native)
    : path_(std::move(path)), native_(std::move(native)) {}

OutputFile::~OutputFile() {
    if (native_->fd >= 0) {
        ::close(native_->fd);
    }
    if (!inPlace_) {
        unlink(native_->temporary.c_str());
    }
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string &path, FileReaders readers,
                                               std::string &error) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    if (name.empty() || name == "." || name == "..") {
        error = "not a file name";
        return nullptr;
    }
    if (std::string why = whyNotReplaced(path); !why.empty()) {
        error = why;
        return nullptr;
    }
    auto native = std::make_unique<Native>();
    std::random_device seed;
    std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 ^ seed());
    const mode_t mode = readers == FileReaders::OwnerOnly ? 0600 : 0666;
    for (int attempt = 0; attempt < kNameTries && native->fd < 0; ++attempt) {
        native->temporary = folder + "." + name + "." + std::to_string(random() % 1000000000) + ".new";
        native->fd =
            ::open(native->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (native->fd < 0 && errno != EEXIST) {
            error = std::strerror(errno);
            return nullptr;
        }
    }
    if (native->fd < 0) {
        error = "cannot find a free name for the new file beside it";
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(path, std::move(native)));
}

bool OutputFile::write(std::string_view text) {
    if (!writeError_.empty()) {
        return false;
    }
    if (!writeAll(native_->fd, text.data(), text.size())) {
        writeError_ = std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::putInPlace(std::string &error) {
    if (!writeError_.empty()) {
        error = writeError_;  // never a cut file in the name's place
        return false;
    }
    if (std::string why = whyNotReplaced(path_); !why.empty()) {
        error = why;
        return false;
    }
    if (fsync(native_->fd) != 0 || rename(native_->temporary.c_str(), path_.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    inPlace_ = true;
    return true;
}

bool OutputFile::close(std::string &error) {
    const int fd = std::exchange(native_->fd, -1);
    if (fd < 0) {
        error = "closed already";
        return false;
    }
    const bool synced = fsync(fd) == 0;
    const std::string syncError = synced ? std::string() : std::strerror(errno);
    const bool closed = ::close(fd) == 0;
    if (!writeError_.empty() || !synced || !closed) {
        error = !writeError_.empty() ? writeError_ : !synced ? syncError : std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace dorvelnix::host
