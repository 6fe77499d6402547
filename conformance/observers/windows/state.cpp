// Windows: the state a plug-in could leave changed, as the system and the C
// runtime tell it: the thread's priority, its locale mode and the
// floating-point control bits; the process's error mode, global locale,
// handle count and local atom table; the console control handlers,
// vectored exception and continue handlers and global atoms the library
// installed and did not take back, as its own calls tell them
// (handlers.cpp: the system lists no handlers, and the global atom table is
// every process's), and whether an exception the host raises passes the
// vectored handlers to one of the host's last in line. Right after loading, a thread the host starts and ends
// shows what the library's TLS callbacks and DllMain do at a thread's
// start and end. Not seen: handlers installed around the import table (a
// system call made directly), the count of threads (one the plug-in started
// ends at its own pace: library/no-threads judges it), the state of other
// threads.

#include <windows.h>

#include <cfenv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>

#include "conformance/observers/activity.h"
#include "conformance/observers/ledger.h"
#include "conformance/observers/rows.h"
#include "conformance/observers/state.h"
#include "conformance/observers/windows/loader.h"
#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::state {
namespace {

// String atoms take the values from 0xC000 on.
constexpr unsigned kFirstStringAtom = 0xc000;
constexpr unsigned kAtomsEnd = 0x10000;

std::string names(const std::vector<std::string> &list) {
    std::string text = std::to_string(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        text += (i == 0 ? " (" : ", ") + activity::quoted(list[i].c_str());
    }
    return list.empty() ? text : text + ")";
}

// The process's own atom table, probed value by value: it cannot be
// listed, but it is this process's alone.
std::string localAtoms() {
    std::vector<std::string> found;
    for (unsigned atom = kFirstStringAtom; atom < kAtomsEnd; ++atom) {
        wchar_t name[256];
        const UINT length = GetAtomNameW(static_cast<ATOM>(atom), name, 256);
        if (length != 0) {
            found.push_back(replaced::narrowed(std::wstring(name, length).c_str()));
        }
    }
    return names(found);
}

struct Holding {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
};

Holding holding() {
    Holding now;
    for (const ledger::Block &block : ledger::held()) {
        ++now.blocks;
        now.bytes += block.size;
    }
    return now;
}

DWORD WINAPI doNothing(void *) { return 0; }

// A code of the applications' range that nothing else raises.
constexpr DWORD kSentinel = 0xe0d7c0deUL;
thread_local bool sentinelReached = false;

LONG WINAPI lastHandler(EXCEPTION_POINTERS *pointers) {
    if (pointers->ExceptionRecord->ExceptionCode != kSentinel) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    sentinelReached = true;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// A sentinel exception raised through the vectored handlers with one of the
// host's last in line: a handler before it that takes exceptions not its
// own stops it, however it was installed.
std::string sentinelException() {
    void *handler = AddVectoredExceptionHandler(0, lastHandler);
    if (handler == nullptr) {
        return "not raised";
    }
    sentinelReached = false;
    RaiseException(kSentinel, 0, 0, nullptr);
    RemoveVectoredExceptionHandler(handler);
    return sentinelReached ? "passed on to the host's last handler"
                           : "handled before the host's last handler";
}

}  // namespace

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
    const replaced::Installed installed = replaced::installed();
    facts.push_back({"the console control handlers it installed",
                     std::to_string(installed.consoleHandlers) +
                         (installed.ignoresCtrlC ? ", Ctrl-C ignored" : ", Ctrl-C not ignored")});
    // Vectored handlers around loading and unloading are the runtime's for
    // the library's life (its threads library's): judged once it is gone.
    if (span != Span::Loader) {
        facts.push_back(
            {"the vectored exception handlers it added", std::to_string(installed.exceptionHandlers)});
        facts.push_back(
            {"the vectored continue handlers it added", std::to_string(installed.continueHandlers)});
    }
    // Only around addDevice and the operations, and while none of the
    // handlers the library added is known to be left: a handler left by a
    // former load, or by the library once it is unloaded, would be called
    // where its code was (the row fails on the count above then).
    if (span == Span::Operation) {
        facts.push_back({"an exception the host raised",
                         installed.exceptionHandlers == 0 ? sentinelException() : "not raised"});
    }
    facts.push_back({"the global atoms it added", names(installed.globalAtoms)});
    // Some 16 000 look-ups: around loading and unloading and before and
    // after the library's life, not around addDevice or an operation.
    if (span != Span::Operation) {
        facts.push_back({"the local atom table", localAtoms()});
    }
    return facts;
}

void probeLoaded(const char *moment) {
    const int callbacks = loader::tlsCallbacks();
    if (callbacks < 0) {
        return;
    }
    const Holding before = holding();
    HANDLE thread = CreateThread(nullptr, 0, doNothing, nullptr, 0, nullptr);
    if (thread == nullptr) {
        return;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    const Holding after = holding();
    if (after.bytes > before.bytes || after.blocks > before.blocks) {
        activity::note(Row::ProcessState, "a thread the host started and ended",
                       " left the library holding " + std::to_string(after.bytes - before.bytes) +
                           " more bytes in " + std::to_string(after.blocks - before.blocks) + " more block" +
                           (after.blocks - before.blocks == 1 ? "" : "s") +
                           ", taken at the thread's start or end (by its DllMain or its " +
                           std::to_string(callbacks) + " TLS callback" + (callbacks == 1 ? "" : "s") +
                           ") and never given back",
                       moment);
    }
}

}  // namespace dorvelnix::observers::state
