// Processes: forking, spawning, running a command, replacing the process.
//
// vfork is left alone: its child would return through the wrapper's frame,
// which the parent then needs intact.

#include <sched.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conformance/observers/linux/attribution.h"
#include "conformance/observers/linux/next.h"

namespace {

using dorvelnix::observers::Row;
using dorvelnix::observers::activity::quoted;
using dorvelnix::observers::interposed::noteFor;
using dorvelnix::observers::next::Next;

// The empty argument text, for calls that take no arguments or whose arguments are not worth
// noting. It is passed to noteFor as a function, like the lambdas of the other wrappers.
std::string none() { return "()"; }
// The text for calls that start a program: the path or file is quoted, and the dots stand for the
// argument list and environment, which are left out.
std::string named(const char *path) { return "(" + quoted(path) + ", ...)"; }

// execl's arguments, up to and with the null pointer that ends them.
std::vector<char *> argumentList(const char *first, va_list &rest) {
    // Starting with first means a null first argument ends the list at once, leaving just the null
    // pointer. The const is cast away only because the exec functions take an array of char *.
    std::vector<char *> list{const_cast<char *>(first)};
    while (list.back() != nullptr) {
        // The list is taken by reference, so the caller's own va_list moves on past the null
        // pointer. After execle(path, "ls", "-l", nullptr, env) the result is {"ls", "-l",
        // nullptr} and the caller's next va_arg yields env.
        list.push_back(va_arg(rest, char *));
    }
    return list;
}

}  // namespace

extern "C" {

// The assembler name makes this the symbol fork, while the C++ name keeps clear of the declaration
// in unistd.h. It stands on a separate declaration because GCC does not accept it on a definition;
// the other wrappers do the same.
pid_t observedFork() __asm__("fork");
pid_t observedFork() {
    static Next<pid_t (*)()> next{"fork"};
    // The return address has to be taken here, in the wrapper itself: inside a helper or a lambda
    // it would point back into this program instead of at the caller. Noting before the call also
    // means that the note is made once, before there is a child.
    noteFor(Row::Processes, "fork", __builtin_return_address(0), none);
    return next.get()();
}

// Noted under its own name, since this variant of fork skips the handlers registered with
// pthread_atfork.
pid_t observedForkWithoutHandlers() __asm__("_Fork");
pid_t observedForkWithoutHandlers() {
    static Next<pid_t (*)()> next{"_Fork"};
    noteFor(Row::Processes, "_Fork", __builtin_return_address(0), none);
    return next.get()();
}

int observedClone(int (*start)(void *), void *stack, int flags, void *argument, ...) __asm__("clone");
int observedClone(int (*start)(void *), void *stack, int flags, void *argument, ...) {
    static Next<int (*)(int (*)(void *), void *, int, void *, ...)> next{"clone"};
    // The optional parent tid, TLS and child tid, read as the C library's
    // own clone reads them: the flags say which the kernel will use.
    va_list rest;
    va_start(rest, argument);
    void *parentTid = va_arg(rest, void *);
    void *tls = va_arg(rest, void *);
    void *childTid = va_arg(rest, void *);
    va_end(rest);
    // One function serves both rows: with CLONE_THREAD set the new task joins the caller's thread
    // group and counts as a thread, otherwise as a process. Flags of 17 (SIGCHLD alone on x86)
    // lack that bit, so the call goes to Row::Processes as "(flags 17)".
    noteFor((flags & CLONE_THREAD) != 0 ? Row::Threads : Row::Processes, "clone", __builtin_return_address(0),
            [&] { return "(flags " + std::to_string(flags) + ")"; });
    // All three optional values are handed on whatever the flags, in the order clone takes them:
    // parent tid, TLS, child tid.
    return next.get()(start, stack, flags, argument, parentTid, tls, childTid);
}

int observedDaemon(int keepDirectory, int keepDescriptors) __asm__("daemon");
int observedDaemon(int keepDirectory, int keepDescriptors) {
    static Next<int (*)(int, int)> next{"daemon"};
    // Noted first because, when daemon succeeds, the calling process exits inside it and only the
    // child returns here.
    noteFor(Row::Processes, "daemon", __builtin_return_address(0), none);
    return next.get()(keepDirectory, keepDescriptors);
}

int observedSystem(const char *command) __asm__("system");
int observedSystem(const char *command) {
    static Next<int (*)(const char *)> next{"system"};
    // A null command, which merely asks whether a shell is available, is noted under Processes
    // like any other. The lambda captures by reference, so it is valid only until this wrapper
    // returns.
    noteFor(Row::Processes, "system", __builtin_return_address(0),
            [&] { return "(" + quoted(command) + ")"; });
    return next.get()(command);
}

FILE *observedPopen(const char *command, const char *how) __asm__("popen");
FILE *observedPopen(const char *command, const char *how) {
    static Next<FILE *(*)(const char *, const char *)> next{"popen"};
    noteFor(Row::Processes, "popen", __builtin_return_address(0),
            [&] { return "(" + quoted(command) + ", " + quoted(how) + ")"; });
    return next.get()(command, how);
}

int observedPosixSpawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attributes, char *const arguments[],
                       char *const environment[]) __asm__("posix_spawn");
int observedPosixSpawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attributes, char *const arguments[],
                       char *const environment[]) {
    static Next<int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                        char *const[], char *const[])>
        next{"posix_spawn"};
    noteFor(Row::Processes, "posix_spawn", __builtin_return_address(0), [&] { return named(path); });
    // The result goes back untouched: posix_spawn reports failure as an error number, not as -1
    // with errno.
    return next.get()(pid, path, actions, attributes, arguments, environment);
}

int observedPosixSpawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attributes, char *const arguments[],
                        char *const environment[]) __asm__("posix_spawnp");
int observedPosixSpawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attributes, char *const arguments[],
                        char *const environment[]) {
    static Next<int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                        char *const[], char *const[])>
        next{"posix_spawnp"};
    // Here file may be a bare name that is looked up in PATH; the note shows it as the caller gave
    // it, not the program it resolves to.
    noteFor(Row::Processes, "posix_spawnp", __builtin_return_address(0), [&] { return named(file); });
    return next.get()(pid, file, actions, attributes, arguments, environment);
}

// --- exec ---

int observedExecve(const char *path, char *const arguments[], char *const environment[]) __asm__("execve");
int observedExecve(const char *path, char *const arguments[], char *const environment[]) {
    static Next<int (*)(const char *, char *const[], char *const[])> next{"execve"};
    // For the whole exec family the note must come before the call, because a successful exec
    // replaces the process and never returns. Only a failure comes back through the return below.
    noteFor(Row::Processes, "execve", __builtin_return_address(0), [&] { return named(path); });
    return next.get()(path, arguments, environment);
}

int observedExecv(const char *path, char *const arguments[]) __asm__("execv");
int observedExecv(const char *path, char *const arguments[]) {
    static Next<int (*)(const char *, char *const[])> next{"execv"};
    noteFor(Row::Processes, "execv", __builtin_return_address(0), [&] { return named(path); });
    return next.get()(path, arguments);
}

int observedExecvp(const char *file, char *const arguments[]) __asm__("execvp");
int observedExecvp(const char *file, char *const arguments[]) {
    static Next<int (*)(const char *, char *const[])> next{"execvp"};
    noteFor(Row::Processes, "execvp", __builtin_return_address(0), [&] { return named(file); });
    return next.get()(file, arguments);
}

int observedExecvpe(const char *file, char *const arguments[], char *const environment[]) __asm__("execvpe");
int observedExecvpe(const char *file, char *const arguments[], char *const environment[]) {
    static Next<int (*)(const char *, char *const[], char *const[])> next{"execvpe"};
    noteFor(Row::Processes, "execvpe", __builtin_return_address(0), [&] { return named(file); });
    return next.get()(file, arguments, environment);
}

int observedFexecve(int descriptor, char *const arguments[], char *const environment[]) __asm__("fexecve");
int observedFexecve(int descriptor, char *const arguments[], char *const environment[]) {
    static Next<int (*)(int, char *const[], char *const[])> next{"fexecve"};
    // There is no path to quote, so the note gives the descriptor's number: descriptor 5 reads
    // "(5, ...)".
    noteFor(Row::Processes, "fexecve", __builtin_return_address(0),
            [&] { return "(" + std::to_string(descriptor) + ", ...)"; });
    return next.get()(descriptor, arguments, environment);
}

int observedExecl(const char *path, const char *first, ...) __asm__("execl");
int observedExecl(const char *path, const char *first, ...) {
    // A variadic call cannot be passed on as it is, so the arguments are gathered into an array
    // and given to execv, which takes one. The note still says execl, the name the caller used.
    static Next<int (*)(const char *, char *const[])> next{"execv"};
    va_list rest;
    va_start(rest, first);
    const std::vector<char *> arguments = argumentList(first, rest);
    va_end(rest);
    noteFor(Row::Processes, "execl", __builtin_return_address(0), [&] { return named(path); });
    // The vector lives in this frame and so outlasts the call; it already ends with the null
    // pointer that execv requires.
    return next.get()(path, arguments.data());
}

int observedExeclp(const char *file, const char *first, ...) __asm__("execlp");
int observedExeclp(const char *file, const char *first, ...) {
    // Forwarded to execvp rather than execv, to keep the PATH search that execlp promises.
    static Next<int (*)(const char *, char *const[])> next{"execvp"};
    va_list rest;
    va_start(rest, first);
    const std::vector<char *> arguments = argumentList(first, rest);
    va_end(rest);
    noteFor(Row::Processes, "execlp", __builtin_return_address(0), [&] { return named(file); });
    return next.get()(file, arguments.data());
}

int observedExecle(const char *path, const char *first, ...) __asm__("execle");
int observedExecle(const char *path, const char *first, ...) {
    // Forwarded to execve, the array form that also takes an environment.
    static Next<int (*)(const char *, char *const[], char *const[])> next{"execve"};
    va_list rest;
    va_start(rest, first);
    const std::vector<char *> arguments = argumentList(first, rest);
    // The environment follows the null pointer that ends the arguments, so it can be read only
    // after argumentList has consumed them all, and before va_end.
    char *const *environment = va_arg(rest, char *const *);
    va_end(rest);
    noteFor(Row::Processes, "execle", __builtin_return_address(0), [&] { return named(path); });
    return next.get()(path, arguments.data(), environment);
}

}  // extern "C"
