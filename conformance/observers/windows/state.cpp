// Windows: the state a plug-in could leave changed, as the system and the C
// runtime tell it: the thread's priority, its locale mode and the
// floating-point control bits; the process's error mode, global locale and
// handle count. Not seen: console control handlers, vectored exception
// handlers and TLS callbacks (the system lists none of them), atoms (they
// cannot be listed), the count of threads (one the plug-in started ends at
// its own pace: library/no-threads judges it), the state of other threads.

#include <windows.h>

#include <cfenv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>

#include "conformance/observers/state.h"

namespace dorvelnix::observers::state {
namespace {}  // namespace

Facts ofThread() {
    Facts facts;
    facts.push_back({"the thread's priority", std::to_string(GetThreadPriority(GetCurrentThread()))});
    facts.push_back({"the thread's locale", std::to_string(_configthreadlocale(0))});
    facts.push_back({"the floating-point environment", floatingPoint()});
    return facts;
}

Facts ofProcess(Span span) {
    Facts facts;
    facts.push_back({"the error mode", hex(GetErrorMode())});
    const char *locale = std::setlocale(LC_ALL, nullptr);
    facts.push_back({"the global locale", locale != nullptr ? "\"" + std::string(locale) + "\"" : "none"});
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) != 0) {
        facts.push_back({"the open handles", std::to_string(handles)});
    }
    (void)span;
    return facts;
}

}  // namespace dorvelnix::observers::state
