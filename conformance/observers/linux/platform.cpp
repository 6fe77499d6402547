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

struct Diversion {
    int descriptor;  // 1 or 2
    int saved = -1;  // the descriptor it had before
    int file = -1;   // the memory file it goes to meanwhile
};

// In the order of Stream.
Diversion diversions[] = {{STDOUT_FILENO, -1, -1}, {STDERR_FILENO, -1, -1}};

Diversion &diversionOf(Stream stream) { return diversions[static_cast<std::size_t>(stream)]; }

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

bool divert(Stream stream) {
    Diversion &diversion = diversionOf(stream);
    diversion.file = memfd_create("dorvelnix-observed-output", MFD_CLOEXEC);
    diversion.saved = diversion.file < 0 ? -1 : dup(diversion.descriptor);
    if (diversion.saved < 0 || dup2(diversion.file, diversion.descriptor) < 0) {
        if (diversion.file >= 0) {
            close(diversion.file);
        }
        if (diversion.saved >= 0) {
            close(diversion.saved);
        }
        diversion.file = -1;
        diversion.saved = -1;
        return false;
    }
    return true;
}

void undivert(Stream stream) {
    Diversion &diversion = diversionOf(stream);
    dup2(diversion.saved, diversion.descriptor);
    close(diversion.saved);
    diversion.saved = -1;
    lseek(diversion.file, 0, SEEK_SET);
}

std::size_t readDiverted(Stream stream, char *bytes, std::size_t most) {
    const ssize_t got = read(diversionOf(stream).file, bytes, most);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void closeDiverted(Stream stream) {
    Diversion &diversion = diversionOf(stream);
    close(diversion.file);
    diversion.file = -1;
}

}  // namespace dorvelnix::observers::platform
