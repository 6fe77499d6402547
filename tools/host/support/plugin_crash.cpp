#include "support/plugin_crash.h"

namespace dorvelnix::host {
namespace {

// The plug-in operation the thread is in, or null in the host's own code.
thread_local const char *volatile currentOperation = nullptr;

}  // namespace

const char *pluginOperationNow() { return currentOperation; }

PluginCall::PluginCall(const char *operation) : outer_(currentOperation) { currentOperation = operation; }
PluginCall::~PluginCall() { currentOperation = outer_; }

HostCode::HostCode() : outer_(currentOperation) { currentOperation = nullptr; }
HostCode::~HostCode() { currentOperation = outer_; }

}  // namespace dorvelnix::host
