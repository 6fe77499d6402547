// Linux: the program defines (and exports) wrappers of the C library's
// functions, so the library's references bind to them when it is loaded;
// each wrapper tells the library's calls by its return address (image.h).
// Standard output and standard error go to memory files while watched, so
// that bytes reaching them by any way at all are seen.

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "conformance/observers/linux/attribution.h"
#include "conformance/observers/linux/image.h"
#include "conformance/observers/platform.h"

extern "C" void __libc_free(void *memory);

namespace dorvelnix::observers::platform {
namespace {

constexpr std::size_t kMostCapturedBytes = 64 * 1024;

struct Redirection {
    int descriptor;  // 1 or 2
    int saved = -1;  // the descriptor it had before
    int file = -1;   // the memory file it goes to meanwhile
    std::string gathered;
};

// In the order of Stream.
Redirection redirections[] = {{STDOUT_FILENO, -1, -1, {}}, {STDERR_FILENO, -1, -1, {}}};

void redirect(Redirection &redirection) {
    redirection.gathered.clear();
    redirection.file = memfd_create("dorvelnix-observed-output", MFD_CLOEXEC);
    redirection.saved = redirection.file < 0 ? -1 : dup(redirection.descriptor);
    if (redirection.saved < 0 || dup2(redirection.file, redirection.descriptor) < 0) {
        if (redirection.file >= 0) {
            close(redirection.file);
        }
        redirection.file = -1;
    }
}

void restore(Redirection &redirection) {
    if (redirection.file < 0) {
        return;
    }
    dup2(redirection.saved, redirection.descriptor);
    close(redirection.saved);
    char bytes[4096];
    ssize_t got = 0;
    lseek(redirection.file, 0, SEEK_SET);
    while (redirection.gathered.size() < kMostCapturedBytes &&
           (got = read(redirection.file, bytes, sizeof bytes)) > 0) {
        redirection.gathered.append(bytes, static_cast<std::size_t>(got));
    }
    close(redirection.file);
    redirection.file = -1;
}

// Whether the program's definitions are the ones a library binds to: the
// wrappers must be linked into the program and exported from it.
bool wrappersExported() {
    void *bound = dlsym(RTLD_DEFAULT, "getenv");
    return bound != nullptr && image::inProgram(bound);
}

}  // namespace

std::string unobservable(Row row) {
    if (!followsAllocator(row)) {
        return {};
    }
#if defined(DORVELNIX_OBSERVERS_SANITIZED)
    return "this build runs under a sanitizer, which owns the allocator the observers would follow";
#else
    // Asked once: what replaces the allocator does so for the whole run. A
    // program without the wrappers has no answer to give (and watches
    // nothing).
    static const bool followed = &interposed::allocatorFollowed != nullptr && interposed::allocatorFollowed();
    return followed ? std::string() : "the allocator is replaced from outside this program (valgrind, say)";
#endif
}

bool ready(std::string &why) {
    if (!wrappersExported()) {
        why =
            "the observers' wrappers are not exported from this program (link dorvelnix::observers into it)";
        return false;
    }
    return true;
}

bool start(const std::string &path, std::string &why) {
    if (!ready(why)) {
        return false;
    }
    image::lookFor(path);
    return true;
}

void stop() { image::stopLooking(); }

std::vector<Span> writableImage() { return image::writable(); }

void findImage(const void *inside) { image::locate(inside); }

void forgetImage() { image::forget(); }

void giveBack(void *memory) { __libc_free(memory); }

void redirect(Stream stream) { redirect(redirections[static_cast<std::size_t>(stream)]); }

std::string restore(Stream stream) {
    Redirection &redirection = redirections[static_cast<std::size_t>(stream)];
    restore(redirection);
    return redirection.gathered;
}

}  // namespace dorvelnix::observers::platform
