// The environment: reading a variable, setting, removing or clearing one.

#include <stdlib.h>

#include "conformance/observers/linux/attribution.h"
#include "conformance/observers/linux/next.h"

using dorvelnix::observers::Row;
using dorvelnix::observers::activity::quoted;
using dorvelnix::observers::interposed::noteFor;
using dorvelnix::observers::next::Next;

extern "C" {

// The asm label gives this function the C library's symbol, so a call to getenv that the dynamic
// linker binds here runs it, while the C++ name stays clear of the declaration in stdlib.h. The
// label needs a declaration of its own, since a function definition cannot carry one.
char *observedGetenv(const char *name) __asm__("getenv");
char *observedGetenv(const char *name) {
    static Next<char *(*)(const char *)> next{"getenv"};
    // The return address has to be read in the wrapper itself: taken inside a helper, it would
    // point into this wrapper and not at whoever called getenv.
    noteFor(Row::Environment, "getenv", __builtin_return_address(0),
            [&] { return "(" + quoted(name) + ")"; });
    return next.get()(name);
}

// Forwards to the next secure_getenv and not to getenv, so that its null answer in
// secure-execution mode is kept.
char *observedSecureGetenv(const char *name) __asm__("secure_getenv");
char *observedSecureGetenv(const char *name) {
    static Next<char *(*)(const char *)> next{"secure_getenv"};
    noteFor(Row::Environment, "secure_getenv", __builtin_return_address(0),
            [&] { return "(" + quoted(name) + ")"; });
    return next.get()(name);
}

int observedSetenv(const char *name, const char *value, int overwrite) __asm__("setenv");
int observedSetenv(const char *name, const char *value, int overwrite) {
    static Next<int (*)(const char *, const char *, int)> next{"setenv"};
    noteFor(Row::Environment, "setenv", __builtin_return_address(0),
            [&] { return "(" + quoted(name) + ", " + quoted(value) + ")"; });
    return next.get()(name, value, overwrite);
}

int observedUnsetenv(const char *name) __asm__("unsetenv");
int observedUnsetenv(const char *name) {
    static Next<int (*)(const char *)> next{"unsetenv"};
    noteFor(Row::Environment, "unsetenv", __builtin_return_address(0),
            [&] { return "(" + quoted(name) + ")"; });
    return next.get()(name);
}

int observedPutenv(char *assignment) __asm__("putenv");
int observedPutenv(char *assignment) {
    static Next<int (*)(char *)> next{"putenv"};
    noteFor(Row::Environment, "putenv", __builtin_return_address(0),
            [&] { return "(" + quoted(assignment) + ")"; });
    // The pointer goes on unchanged, because putenv makes the caller's own string part of the
    // environment; a copy would cut the caller off from it.
    return next.get()(assignment);
}

int observedClearenv() __asm__("clearenv");
int observedClearenv() {
    static Next<int (*)()> next{"clearenv"};
    noteFor(Row::Environment, "clearenv", __builtin_return_address(0), [] { return std::string("()"); });
    return next.get()();
}

}  // extern "C"
