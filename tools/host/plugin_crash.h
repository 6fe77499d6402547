// A crash inside the plug-in, reported in one line: "the plug-in crashed in
// readPin: SIGSEGV", exit code 10, the terminal restored. The host marks
// each call into the plug-in, and each call back into its own port
// operations, so the handler knows whose code faulted.
#pragma once

namespace dorvelnix::host {

// Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, on
// a stack of their own (a plug-in may have overflowed the thread's).
void reportPluginCrashes();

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
