// A crash inside the plug-in, reported in one line: "the plug-in crashed in
// readPin: SIGSEGV" (on Windows: "... exception 0xC0000005 (access
// violation)"), exit code 10, the terminal restored. The host marks
// each call into the plug-in, and each call back into its own port
// operations, so the handler knows whose code faulted.
#pragma once

namespace dorvelnix::host {

// Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS
// and SIGTRAP, on
// a stack of their own (a plug-in may have overflowed the thread's); on
// Windows the filter of unhandled exceptions, which names the exception
// code. One source file per platform (platform/*/plugin_crash.cpp).
void reportPluginCrashes();

// The plug-in operation the calling thread is in, or null in the host's own
// code. Async-signal-safe.
const char *pluginOperationNow();

// Marks the current thread as inside the plug-in's `operation` (a string
// literal) while it lives.
class PluginCall {
public:
    explicit PluginCall(const char *operation);
    ~PluginCall();
    PluginCall(const PluginCall &) = delete;
    PluginCall &operator=(const PluginCall &) = delete;

private:
    const char *outer_;
};

// Marks the current thread as back in the host's code (a port operation the
// plug-in called) while it lives.
class HostCode {
public:
    HostCode();
    ~HostCode();
    HostCode(const HostCode &) = delete;
    HostCode &operator=(const HostCode &) = delete;

private:
    const char *outer_;
};

}  // namespace dorvelnix::host
