// Windows threads, timers and processes: starting a thread or a timer's,
// starting a process or running a command.

#include "conformance/observers/windows/replacements.h"

#include <process.h>
#include <shellapi.h>

#include <cstdlib>

namespace dorvelnix::observers::replaced {
namespace {

// Slots stand at namespace scope because Forward takes its slot as a template reference argument,
// which needs static storage. The slot also keeps apart functions of one type, such as _execv and
// _execvp, which would otherwise share a replacement. Its `original` is null until the table is
// patched, and forwarding calls through it.
Slot createThreadSlot{"CreateThread", Row::Threads};
Slot createRemoteThreadSlot{"CreateRemoteThread", Row::Threads};
Slot createRemoteThreadExSlot{"CreateRemoteThreadEx", Row::Threads};
Slot beginthreadSlot{"_beginthread", Row::Threads};
Slot beginthreadexSlot{"_beginthreadex", Row::Threads};
Slot queueWorkSlot{"QueueUserWorkItem", Row::Threads};
Slot timerQueueTimerSlot{"CreateTimerQueueTimer", Row::Threads};
// The thread-pool functions take only pointers, so their calls are noted with empty arguments,
// "()", where CreateThread shows its stack size and flags, "(0, 0)" say.
Slot threadpoolWorkSlot{"CreateThreadpoolWork", Row::Threads};
Slot threadpoolCallbackSlot{"TrySubmitThreadpoolCallback", Row::Threads};
Slot threadpoolTimerSlot{"CreateThreadpoolTimer", Row::Threads};

// The A and W forms are separate imports with string types of their own. With strings among the
// arguments the numbers are left out, so the flags do not appear.
Slot createProcessASlot{"CreateProcessA", Row::Processes};
Slot createProcessWSlot{"CreateProcessW", Row::Processes};
Slot createProcessAsUserASlot{"CreateProcessAsUserA", Row::Processes};
Slot createProcessAsUserWSlot{"CreateProcessAsUserW", Row::Processes};
Slot winExecSlot{"WinExec", Row::Processes};
Slot systemSlot{"system", Row::Processes};
Slot wsystemSlot{"_wsystem", Row::Processes};
Slot popenSlot{"_popen", Row::Processes};
Slot wpopenSlot{"_wpopen", Row::Processes};
// Only the program's path is shown: the mode is a number beside a string, and the argument vector
// is a pointer to pointers, so _spawnv(0, "a.exe", argv) is noted as ("a.exe").
Slot spawnvSlot{"_spawnv", Row::Processes};
Slot spawnvpSlot{"_spawnvp", Row::Processes};
Slot spawnveSlot{"_spawnve", Row::Processes};
// A successful call does not return, so it matters that Forward notes before it forwards.
Slot execvSlot{"_execv", Row::Processes};
Slot execvpSlot{"_execvp", Row::Processes};
Slot execveSlot{"_execve", Row::Processes};
Slot shellExecuteASlot{"ShellExecuteA", Row::Processes};
Slot shellExecuteWSlot{"ShellExecuteW", Row::Processes};
// The single argument is a pointer to a structure, so the note reads "()" without the file or
// verb.
Slot shellExecuteExASlot{"ShellExecuteExA", Row::Processes};
Slot shellExecuteExWSlot{"ShellExecuteExW", Row::Processes};

}  // namespace

// Pairs each slot with a Forward function whose signature is deduced from the real declaration;
// decltype does not evaluate its operand, so nothing is imported. `system` is for WINAPI functions
// and `runtime` for __cdecl ones, which differ on 32-bit x86. The leading :: is needed: plain
// `system` here names the helper template, not the C function.
std::vector<Replacement> threads() {
    return {
        system<createThreadSlot>(none<decltype(::CreateThread)>),
        system<createRemoteThreadSlot>(none<decltype(::CreateRemoteThread)>),
        system<createRemoteThreadExSlot>(none<decltype(::CreateRemoteThreadEx)>),
        runtime<beginthreadSlot>(none<decltype(::_beginthread)>),
        runtime<beginthreadexSlot>(none<decltype(::_beginthreadex)>),
        system<queueWorkSlot>(none<decltype(::QueueUserWorkItem)>),
        system<timerQueueTimerSlot>(none<decltype(::CreateTimerQueueTimer)>),
        system<threadpoolWorkSlot>(none<decltype(::CreateThreadpoolWork)>),
        system<threadpoolCallbackSlot>(none<decltype(::TrySubmitThreadpoolCallback)>),
        system<threadpoolTimerSlot>(none<decltype(::CreateThreadpoolTimer)>),
        system<createProcessASlot>(none<decltype(::CreateProcessA)>),
        system<createProcessWSlot>(none<decltype(::CreateProcessW)>),
        system<createProcessAsUserASlot>(none<decltype(::CreateProcessAsUserA)>),
        system<createProcessAsUserWSlot>(none<decltype(::CreateProcessAsUserW)>),
        system<winExecSlot>(none<decltype(::WinExec)>),
        runtime<systemSlot>(none<decltype(::system)>),
        runtime<wsystemSlot>(none<decltype(::_wsystem)>),
        runtime<popenSlot>(none<decltype(::_popen)>),
        runtime<wpopenSlot>(none<decltype(::_wpopen)>),
        runtime<spawnvSlot>(none<decltype(::_spawnv)>),
        runtime<spawnvpSlot>(none<decltype(::_spawnvp)>),
        runtime<spawnveSlot>(none<decltype(::_spawnve)>),
        runtime<execvSlot>(none<decltype(::_execv)>),
        runtime<execvpSlot>(none<decltype(::_execvp)>),
        runtime<execveSlot>(none<decltype(::_execve)>),
        system<shellExecuteASlot>(none<decltype(::ShellExecuteA)>),
        system<shellExecuteWSlot>(none<decltype(::ShellExecuteW)>),
        system<shellExecuteExASlot>(none<decltype(::ShellExecuteExA)>),
        system<shellExecuteExWSlot>(none<decltype(::ShellExecuteExW)>),
    };
}

}  // namespace dorvelnix::observers::replaced
