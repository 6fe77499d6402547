// POSIX: a file descriptor, written with write(2). Standard output and error
// are copied to descriptors of their own, above those a program usually
// opens, closed on exec.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/console/console_stream.h"
#include "host/support/linux/write_all.h"

namespace dorvelnix::host {
namespace {

// The lowest descriptor a copy of a standard stream takes.
constexpr int kCopiesFrom = 10;

}  // namespace

struct ConsoleStream::Native {
    int fd = -1;
    bool owned = false;

    ~Native() {
        if (owned && fd >= 0) {
            ::close(fd);
        }
    }
};

ConsoleStream::ConsoleStream(std::unique_ptr<Native> native) : native_(std::move(native)) {}

ConsoleStream::~ConsoleStream() = default;

std::unique_ptr<ConsoleStream> ConsoleStream::standard(Stream which) {
    // A reader that went away (`| head`) makes a write fail with EPIPE, as
    // any other failed write does, instead of ending the tool at once with
    // the terminal left raw.
    signal(SIGPIPE, SIG_IGN);
    auto native = std::make_unique<Native>();
    native->fd = fcntl(which == Stream::Output ? STDOUT_FILENO : STDERR_FILENO, F_DUPFD_CLOEXEC, kCopiesFrom);
    native->owned = true;
    return std::unique_ptr<ConsoleStream>(new ConsoleStream(std::move(native)));
}

std::unique_ptr<ConsoleStream> ConsoleStream::onDescriptor(int fd) {
    auto native = std::make_unique<Native>();
    native->fd = fd;
    return std::unique_ptr<ConsoleStream>(new ConsoleStream(std::move(native)));
}

bool ConsoleStream::write(std::string_view text, std::string &error) {
    if (native_->fd < 0) {
        error = "there is none";
        return false;
    }
    if (!writeAll(native_->fd, text.data(), text.size())) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void ConsoleStream::writeFromHandler(const char *text, std::size_t length) {
    if (native_->fd >= 0) {
        writeAll(native_->fd, text, length);
    }
}

bool ConsoleStream::sharesTerminalWith(const ConsoleStream &other) const {
    struct stat mine {};
    struct stat theirs {};
    return isatty(native_->fd) != 0 && isatty(other.native_->fd) != 0 && fstat(native_->fd, &mine) == 0 &&
           fstat(other.native_->fd, &theirs) == 0 && mine.st_rdev == theirs.st_rdev;
}

void ConsoleStream::writeToStandardError(const char *text, std::size_t length) {
    writeAll(STDERR_FILENO, text, length);
}

}  // namespace dorvelnix::host
