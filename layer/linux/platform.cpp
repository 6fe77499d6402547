// Linux: the layer's own file found by dladdr, the plug-in loaded with
// dlopen, threads numbered by gettid, the trace file opened with
// O_NOFOLLOW, and the unload seen by a destructor of the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "layer/layer_state.h"
#include "layer/platform.h"

namespace dorvelnix::layer {

const char kPathSeparator = '/';

std::string layerDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&layerDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
}

bool readSmallFile(const std::string &path, std::string &text) {
    constexpr std::size_t kMost = 64 * 1024;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat file {};
    bool read = fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
    char buffer[4096];
    while (read) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || text.size() + static_cast<std::size_t>(got) > kMost) {
            read = got == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return read;
}

bool environmentValue(const char *name, std::string &value) {
    const char *text = std::getenv(name);
    if (text == nullptr) {
        return false;
    }
    value = text;
    return true;
}

void *loadLibrary(const std::string &path, std::string &error) {
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        error = why != nullptr ? why : "dlopen failed";
    }
    return library;
}

void *findSymbol(void *library, const char *name) { return dlsym(library, name); }

void unloadLibrary(void *library) { dlclose(library); }

std::uint64_t currentThread() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

std::uint64_t currentProcess() { return static_cast<std::uint64_t>(getpid()); }

FileHandle openOwnerOnlyFile(const std::string &path, std::string &error) {
    // O_NONBLOCK: a FIFO must not hold the open until it has a reader; it
    // is refused below.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno == ELOOP   ? "it is a symbolic link (not followed)"
                : errno == ENXIO ? "not a regular file"
                                 : std::strerror(errno);
        return kNoFile;
    }
    const auto fail = [fd, &error](const std::string &why) {
        error = why;
        ::close(fd);
        return kNoFile;
    };
    struct stat file {};
    if (fstat(fd, &file) != 0) {
        return fail(std::strerror(errno));
    }
    if (!S_ISREG(file.st_mode)) {
        return fail("not a regular file");
    }
    // A file that was there already may be readable by others.
    if (((file.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) || ftruncate(fd, 0) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return fail(std::strerror(errno));
    }
    return fd;
}

bool writeAll(FileHandle file, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(static_cast<int>(file), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

void closeFile(FileHandle file) { ::close(static_cast<int>(file)); }

void releaseRuntime() {}

void endProcess(int status) { _exit(status); }

namespace {

// Runs when the library is unloaded, by dlclose or at the process's exit.
__attribute__((destructor)) void unloading() { layerUnloading(false); }

}  // namespace

}  // namespace dorvelnix::layer
