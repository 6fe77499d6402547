// A crash inside the plug-in, reported in one line: "the plug-in crashed in
// readPin: SIGSEGV" (on Windows: "... exception 0xC0000005 (access
// violation)"), exit code 10, the terminal restored. A plug-in that ends the
// process itself is reported the same way as its own doing, with exit code
// 13: "the plug-in ended the process in readPin: it called exit". The host
// marks each call into the plug-in, and each call back into its own port
// operations, so the handlers know whose code it was.
//
// What the process can see of its own end: exit() runs the atexit handlers;
// abort() raises SIGABRT (on Windows the C runtime's SIGABRT); an exception
// that nobody catches calls std::terminate (a DLL's own runtime calls its
// own, which aborts), or reaches the filter of unhandled exceptions. _exit(),
// ExitProcess, TerminateProcess and __fastfail end the process without a
// word to anyone in it, on Windows and under wine alike: those stay the
// plug-in's secret, and the process ends with the plug-in's status.
#pragma once

namespace dorvelnix::host {

// Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS
// and SIGTRAP, on a stack of their own (a plug-in may have overflowed the
// thread's); on Windows the filter of unhandled exceptions, which names the
// exception code, and the C runtime's SIGABRT handler; then those of
// reportPluginEndings. One source file per platform
// (platform/*/plugin_crash.cpp).
void reportPluginCrashes();

// The handlers every platform shares (support/plugin_crash.cpp): exit() and
// std::terminate within a plug-in operation.
void reportPluginEndings();

// Reports that the plug-in ended the process in `operation`, `how` (e.g.
// "it called exit"), restores the terminal and ends the process at once
// with exit code 13. Async-signal-safe.
[[noreturn]] void reportPluginEnding(const char *operation, const char *how);

// Ends the process at once with `code`: no handler, destructor or DLL
// notification runs. Async-signal-safe.
[[noreturn]] void endProcessNow(int code);

// The plug-in operation the calling thread is in, or null in the host's own
// code. Async-signal-safe.
const char *pluginOperationNow();

// The plug-in operation a thread has called and not yet returned from (its
// calls back into the host's port included), or null. For read-pin and
// step, which call the plug-in from one thread.
const char *pluginOperationRunning();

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
    const char *outerRunning_;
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
