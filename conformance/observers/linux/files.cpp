// Files, sockets, pipes and devices: opening or creating one, and removing
// or renaming names in the file system.
//
// dlopen is left alone: the loader takes the caller's address to choose
// where to search, and a wrapper would be that caller.

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "conformance/observers/linux/attribution.h"
#include "conformance/observers/linux/next.h"

namespace {

using dorvelnix::observers::Row;
using dorvelnix::observers::activity::quoted;
using dorvelnix::observers::interposed::noteFor;
using dorvelnix::observers::next::Next;

// open's third argument is there only when the flags create a file.
bool takesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Reads the variadic mode only when takesMode says the caller passed one, as fetching an absent
// argument is undefined. O_WRONLY | O_CREAT with 0644 yields 0644; O_RDONLY yields 0. O_DIRECTORY
// alone also yields 0: O_TMPFILE contains that bit, but takesMode wants all of O_TMPFILE's bits.
// After this returns, the caller may do nothing with its va_list but end it.
mode_t modeOf(int flags, va_list arguments) {
    return takesMode(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// The argument text of a note that names one path. Flags, modes and directory descriptors are left
// out of it.
std::string opened(const char *path) { return "(" + quoted(path) + ")"; }
// The form for two strings: a path with its stream mode for fopen and freopen, or the old and the
// new name for rename and renameat.
std::string opened(const char *path, const char *how) {
    return "(" + quoted(path) + ", " + quoted(how) + ")";
}
// Takes a long so that int arguments widen without loss; the text is plain decimal, also for
// flags.
std::string number(long value) { return std::to_string(value); }

}  // namespace

extern "C" {

// --- open and its forms ---

int observedOpen(const char *path, int flags, ...) __asm__("open");
// A variadic call cannot be handed on as it came, so the wrapper takes the mode out and passes it
// as an ordinary argument.
int observedOpen(const char *path, int flags, ...) {
    static Next<int (*)(const char *, int, ...)> next{"open"};
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    // Noted before the real call, so an attempt that then fails is noted too, and nothing runs
    // after the real call that could disturb the errno it leaves. The lambda captures by reference
    // and is valid only while this wrapper runs.
    noteFor(Row::Files, "open", __builtin_return_address(0), [&] { return opened(path); });
    // The mode is passed every time, as 0 when the caller gave none; open looks at it only when
    // the flags ask for it.
    return next.get()(path, flags, mode);
}

// Programs bind to open64 by name, so it needs a wrapper of its own. It must also forward to its
// own name: on 32-bit systems plain open lacks the large-file behaviour.
int observedOpen64(const char *path, int flags, ...) __asm__("open64");
int observedOpen64(const char *path, int flags, ...) {
    static Next<int (*)(const char *, int, ...)> next{"open64"};
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    noteFor(Row::Files, "open64", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path, flags, mode);
}

// The entry point glibc's fortified headers use for an open without a mode argument. The note says
// "open", the name the source used, but the call goes on to __open_2 so that its check for a
// missing mode still takes place.
int observedOpenChk(const char *path, int flags) __asm__("__open_2");
int observedOpenChk(const char *path, int flags) {
    static Next<int (*)(const char *, int)> next{"__open_2"};
    noteFor(Row::Files, "open", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path, flags);
}

int observedOpen64Chk(const char *path, int flags) __asm__("__open64_2");
int observedOpen64Chk(const char *path, int flags) {
    static Next<int (*)(const char *, int)> next{"__open64_2"};
    noteFor(Row::Files, "open64", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path, flags);
}

// The note shows the path as given, without the directory descriptor, so a relative path appears
// without the directory it starts from.
int observedOpenat(int directory, const char *path, int flags, ...) __asm__("openat");
int observedOpenat(int directory, const char *path, int flags, ...) {
    static Next<int (*)(int, const char *, int, ...)> next{"openat"};
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    noteFor(Row::Files, "openat", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(directory, path, flags, mode);
}

int observedOpenat64(int directory, const char *path, int flags, ...) __asm__("openat64");
int observedOpenat64(int directory, const char *path, int flags, ...) {
    static Next<int (*)(int, const char *, int, ...)> next{"openat64"};
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    noteFor(Row::Files, "openat64", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(directory, path, flags, mode);
}

// As with __open_2, the note carries the public name while the checked function gets the call.
// There is no mode to recover, hence no va_list.
int observedOpenatChk(int directory, const char *path, int flags) __asm__("__openat_2");
int observedOpenatChk(int directory, const char *path, int flags) {
    static Next<int (*)(int, const char *, int)> next{"__openat_2"};
    noteFor(Row::Files, "openat", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(directory, path, flags);
}

int observedOpenat64Chk(int directory, const char *path, int flags) __asm__("__openat64_2");
int observedOpenat64Chk(int directory, const char *path, int flags) {
    static Next<int (*)(int, const char *, int)> next{"__openat64_2"};
    noteFor(Row::Files, "openat64", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(directory, path, flags);
}

// The mode is a fixed parameter of creat, so it is there on every call and needs no test of the
// flags.
int observedCreat(const char *path, mode_t mode) __asm__("creat");
int observedCreat(const char *path, mode_t mode) {
    static Next<int (*)(const char *, mode_t)> next{"creat"};
    noteFor(Row::Files, "creat", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path, mode);
}

int observedCreat64(const char *path, mode_t mode) __asm__("creat64");
int observedCreat64(const char *path, mode_t mode) {
    static Next<int (*)(const char *, mode_t)> next{"creat64"};
    noteFor(Row::Files, "creat64", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path, mode);
}

// --- Streams and directories ---

FILE *observedFopen(const char *path, const char *how) __asm__("fopen");
FILE *observedFopen(const char *path, const char *how) {
    static Next<FILE *(*)(const char *, const char *)> next{"fopen"};
    // The stream mode is part of the text, so that opening for reading can be told from opening
    // for writing: "r" and "w" on one path give different notes.
    noteFor(Row::Files, "fopen", __builtin_return_address(0), [&] { return opened(path, how); });
    return next.get()(path, how);
}

FILE *observedFopen64(const char *path, const char *how) __asm__("fopen64");
FILE *observedFopen64(const char *path, const char *how) {
    static Next<FILE *(*)(const char *, const char *)> next{"fopen64"};
    noteFor(Row::Files, "fopen64", __builtin_return_address(0), [&] { return opened(path, how); });
    return next.get()(path, how);
}

// The C standard allows a null path here, to change the mode of the stream already open; quoted is
// then given that null.
FILE *observedFreopen(const char *path, const char *how, FILE *stream) __asm__("freopen");
FILE *observedFreopen(const char *path, const char *how, FILE *stream) {
    static Next<FILE *(*)(const char *, const char *, FILE *)> next{"freopen"};
    noteFor(Row::Files, "freopen", __builtin_return_address(0), [&] { return opened(path, how); });
    return next.get()(path, how, stream);
}

FILE *observedFreopen64(const char *path, const char *how, FILE *stream) __asm__("freopen64");
FILE *observedFreopen64(const char *path, const char *how, FILE *stream) {
    static Next<FILE *(*)(const char *, const char *, FILE *)> next{"freopen64"};
    noteFor(Row::Files, "freopen64", __builtin_return_address(0), [&] { return opened(path, how); });
    return next.get()(path, how, stream);
}

DIR *observedOpendir(const char *path) __asm__("opendir");
DIR *observedOpendir(const char *path) {
    static Next<DIR *(*)(const char *)> next{"opendir"};
    noteFor(Row::Files, "opendir", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path);
}

// The file has no name the caller could know, so the note has empty parentheses. The lambda
// returns a std::string explicitly, as the other lambdas do through concatenation.
FILE *observedTmpfile() __asm__("tmpfile");
FILE *observedTmpfile() {
    static Next<FILE *(*)()> next{"tmpfile"};
    noteFor(Row::Files, "tmpfile", __builtin_return_address(0), [] { return std::string("()"); });
    return next.get()();
}

FILE *observedTmpfile64() __asm__("tmpfile64");
FILE *observedTmpfile64() {
    static Next<FILE *(*)()> next{"tmpfile64"};
    noteFor(Row::Files, "tmpfile64", __builtin_return_address(0), [] { return std::string("()"); });
    return next.get()();
}

int observedMkstemp(char *pattern) __asm__("mkstemp");
int observedMkstemp(char *pattern) {
    static Next<int (*)(char *)> next{"mkstemp"};
    // The real call writes the chosen name over the X's in the caller's buffer. As the note comes
    // first, it shows the pattern, such as /tmp/aXXXXXX, and not the name of the file made.
    noteFor(Row::Files, "mkstemp", __builtin_return_address(0), [&] { return opened(pattern); });
    return next.get()(pattern);
}

int observedMkstemp64(char *pattern) __asm__("mkstemp64");
int observedMkstemp64(char *pattern) {
    static Next<int (*)(char *)> next{"mkstemp64"};
    noteFor(Row::Files, "mkstemp64", __builtin_return_address(0), [&] { return opened(pattern); });
    return next.get()(pattern);
}

// The flags are forwarded but not noted; the text is the same as mkstemp's for the same pattern.
int observedMkostemp(char *pattern, int flags) __asm__("mkostemp");
int observedMkostemp(char *pattern, int flags) {
    static Next<int (*)(char *, int)> next{"mkostemp"};
    noteFor(Row::Files, "mkostemp", __builtin_return_address(0), [&] { return opened(pattern); });
    return next.get()(pattern, flags);
}

char *observedMkdtemp(char *pattern) __asm__("mkdtemp");
char *observedMkdtemp(char *pattern) {
    static Next<char *(*)(char *)> next{"mkdtemp"};
    noteFor(Row::Files, "mkdtemp", __builtin_return_address(0), [&] { return opened(pattern); });
    // On success the result is the caller's own pattern pointer, now holding the directory's name,
    // so it must be returned as it is.
    return next.get()(pattern);
}

// --- Sockets, pipes, shared memory ---

int observedSocket(int domain, int type, int protocol) __asm__("socket");
// With no path to show, the three numbers identify the socket: an IPv4 stream socket on x86 Linux
// reads (2, 1, 0). Flags joined to the type show in its number, so adding SOCK_CLOEXEC makes the 1
// into 524289.
int observedSocket(int domain, int type, int protocol) {
    static Next<int (*)(int, int, int)> next{"socket"};
    noteFor(Row::Files, "socket", __builtin_return_address(0),
            [&] { return "(" + number(domain) + ", " + number(type) + ", " + number(protocol) + ")"; });
    return next.get()(domain, type, protocol);
}

// The array of ends is left out of the note, because it is only filled by the real call that
// follows.
int observedSocketpair(int domain, int type, int protocol, int *ends) __asm__("socketpair");
int observedSocketpair(int domain, int type, int protocol, int *ends) {
    static Next<int (*)(int, int, int, int *)> next{"socketpair"};
    noteFor(Row::Files, "socketpair", __builtin_return_address(0),
            [&] { return "(" + number(domain) + ", " + number(type) + ", " + number(protocol) + ")"; });
    return next.get()(domain, type, protocol, ends);
}

int observedPipe(int *ends) __asm__("pipe");
int observedPipe(int *ends) {
    static Next<int (*)(int *)> next{"pipe"};
    noteFor(Row::Files, "pipe", __builtin_return_address(0), [] { return std::string("()"); });
    return next.get()(ends);
}

int observedPipe2(int *ends, int flags) __asm__("pipe2");
int observedPipe2(int *ends, int flags) {
    static Next<int (*)(int *, int)> next{"pipe2"};
    // The flags are the only input worth showing: O_CLOEXEC on x86 reads (524288), and no flags
    // read (0).
    noteFor(Row::Files, "pipe2", __builtin_return_address(0), [&] { return "(" + number(flags) + ")"; });
    return next.get()(ends, flags);
}

int observedMkfifo(const char *path, mode_t mode) __asm__("mkfifo");
int observedMkfifo(const char *path, mode_t mode) {
    static Next<int (*)(const char *, mode_t)> next{"mkfifo"};
    noteFor(Row::Files, "mkfifo", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path, mode);
}

// Unlike open, shm_open declares its mode as a fixed parameter, so it is read and forwarded
// whatever the flags are.
int observedShmOpen(const char *name, int flags, mode_t mode) __asm__("shm_open");
int observedShmOpen(const char *name, int flags, mode_t mode) {
    static Next<int (*)(const char *, int, mode_t)> next{"shm_open"};
    noteFor(Row::Files, "shm_open", __builtin_return_address(0), [&] { return opened(name); });
    return next.get()(name, flags, mode);
}

// --- Names in the file system ---

int observedUnlink(const char *path) __asm__("unlink");
int observedUnlink(const char *path) {
    static Next<int (*)(const char *)> next{"unlink"};
    noteFor(Row::Files, "unlink", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path);
}

// With AT_REMOVEDIR in the flags this removes a directory as rmdir does; the note does not show
// the flags, so both uses read alike.
int observedUnlinkat(int directory, const char *path, int flags) __asm__("unlinkat");
int observedUnlinkat(int directory, const char *path, int flags) {
    static Next<int (*)(int, const char *, int)> next{"unlinkat"};
    noteFor(Row::Files, "unlinkat", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(directory, path, flags);
}

// Covers files and empty directories alike, since the C library's remove chooses between the two
// itself.
int observedRemove(const char *path) __asm__("remove");
int observedRemove(const char *path) {
    static Next<int (*)(const char *)> next{"remove"};
    noteFor(Row::Files, "remove", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path);
}

int observedRename(const char *from, const char *to) __asm__("rename");
int observedRename(const char *from, const char *to) {
    static Next<int (*)(const char *, const char *)> next{"rename"};
    // Uses the two-string form of opened with the old name first: renaming a to b lists a, then b.
    noteFor(Row::Files, "rename", __builtin_return_address(0), [&] { return opened(from, to); });
    return next.get()(from, to);
}

// Each name may be relative to a different directory; the descriptors go to the real call but not
// into the note.
int observedRenameat(int fromDirectory, const char *from, int toDirectory,
                     const char *to) __asm__("renameat");
int observedRenameat(int fromDirectory, const char *from, int toDirectory, const char *to) {
    static Next<int (*)(int, const char *, int, const char *)> next{"renameat"};
    noteFor(Row::Files, "renameat", __builtin_return_address(0), [&] { return opened(from, to); });
    return next.get()(fromDirectory, from, toDirectory, to);
}

int observedMkdir(const char *path, mode_t mode) __asm__("mkdir");
int observedMkdir(const char *path, mode_t mode) {
    static Next<int (*)(const char *, mode_t)> next{"mkdir"};
    noteFor(Row::Files, "mkdir", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path, mode);
}

// The path is noted just as mkdir's is; only the name "mkdirat" hints that it may be relative to a
// descriptor.
int observedMkdirat(int directory, const char *path, mode_t mode) __asm__("mkdirat");
int observedMkdirat(int directory, const char *path, mode_t mode) {
    static Next<int (*)(int, const char *, mode_t)> next{"mkdirat"};
    noteFor(Row::Files, "mkdirat", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(directory, path, mode);
}

int observedRmdir(const char *path) __asm__("rmdir");
int observedRmdir(const char *path) {
    static Next<int (*)(const char *)> next{"rmdir"};
    noteFor(Row::Files, "rmdir", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path);
}

// Changes a file by its path, without the caller opening it, so the wrappers for open would not
// notice it. The off_t here must be as wide as the one the plain truncate symbol takes: on 32-bit
// glibc, building with _FILE_OFFSET_BITS=64 would widen it to 64 bits and no longer match.
int observedTruncate(const char *path, off_t length) __asm__("truncate");
int observedTruncate(const char *path, off_t length) {
    static Next<int (*)(const char *, off_t)> next{"truncate"};
    noteFor(Row::Files, "truncate", __builtin_return_address(0), [&] { return opened(path); });
    return next.get()(path, length);
}

}  // extern "C"
