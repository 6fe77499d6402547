// Windows: what the library installs with the system that outlives a call
// unless it takes it back: console control handlers, vectored exception
// and continue handlers, and atoms. The system lists none of the handlers,
// and a global atom table cannot be told apart from what other processes
// add to it, so the library's own calls say what it installed and took
// back; whether an atom it added is still there the atom table says.

#include <map>
#include <mutex>
#include <set>

#include "conformance/observers/spin_lock.h"
#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::replaced {
namespace {

SpinLock lock;
std::multiset<PHANDLER_ROUTINE> consoleHandlers;
bool ignoresCtrlC = false;
std::set<void *> exceptionHandlers;
std::set<void *> continueHandlers;
std::map<ATOM, std::size_t> globalAtoms;  // each atom added and how often, less how often deleted

// String atoms lie from 0xC000 on; an integer atom (MAKEINTATOM) is not
// counted: adding one takes nothing from the table.
constexpr ATOM kFirstStringAtom = 0xc000;

Slot setConsoleCtrlHandlerSlot{"SetConsoleCtrlHandler", Row::ProcessState};
BOOL WINAPI observedSetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
    const BOOL done =
        original<BOOL(WINAPI *)(PHANDLER_ROUTINE, BOOL)>(setConsoleCtrlHandlerSlot)(routine, add);
    if (done != 0 && watch::on()) {
        const std::lock_guard<SpinLock> hold(lock);
        if (routine == nullptr) {
            ignoresCtrlC = add != 0;
        } else if (add != 0) {
            consoleHandlers.insert(routine);
        } else if (const auto found = consoleHandlers.find(routine); found != consoleHandlers.end()) {
            consoleHandlers.erase(found);
        }
    }
    return done;
}

template <Slot &slot, std::set<void *> &handlers>
PVOID WINAPI observedAdd(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
    PVOID handle = original<PVOID(WINAPI *)(ULONG, PVECTORED_EXCEPTION_HANDLER)>(slot)(first, handler);
    if (handle != nullptr && watch::on()) {
        const std::lock_guard<SpinLock> hold(lock);
        handlers.insert(handle);
    }
    return handle;
}

template <Slot &slot, std::set<void *> &handlers>
ULONG WINAPI observedRemove(PVOID handle) {
    const ULONG removed = original<ULONG(WINAPI *)(PVOID)>(slot)(handle);
    if (removed != 0) {
        const std::lock_guard<SpinLock> hold(lock);
        handlers.erase(handle);
    }
    return removed;
}

Slot addExceptionSlot{"AddVectoredExceptionHandler", Row::ProcessState};
Slot removeExceptionSlot{"RemoveVectoredExceptionHandler", Row::ProcessState};
Slot addContinueSlot{"AddVectoredContinueHandler", Row::ProcessState};
Slot removeContinueSlot{"RemoveVectoredContinueHandler", Row::ProcessState};

void atomAdded(ATOM atom) {
    if (atom >= kFirstStringAtom && watch::on()) {
        const std::lock_guard<SpinLock> hold(lock);
        ++globalAtoms[atom];
    }
}

Slot globalAddAtomASlot{"GlobalAddAtomA", Row::ProcessState};
ATOM WINAPI observedGlobalAddAtomA(LPCSTR name) {
    const ATOM atom = original<ATOM(WINAPI *)(LPCSTR)>(globalAddAtomASlot)(name);
    atomAdded(atom);
    return atom;
}

Slot globalAddAtomWSlot{"GlobalAddAtomW", Row::ProcessState};
ATOM WINAPI observedGlobalAddAtomW(LPCWSTR name) {
    const ATOM atom = original<ATOM(WINAPI *)(LPCWSTR)>(globalAddAtomWSlot)(name);
    atomAdded(atom);
    return atom;
}

Slot globalDeleteAtomSlot{"GlobalDeleteAtom", Row::ProcessState};
ATOM WINAPI observedGlobalDeleteAtom(ATOM atom) {
    const ATOM left = original<ATOM(WINAPI *)(ATOM)>(globalDeleteAtomSlot)(atom);
    if (left == 0) {
        const std::lock_guard<SpinLock> hold(lock);
        if (const auto found = globalAtoms.find(atom); found != globalAtoms.end() && --found->second == 0) {
            globalAtoms.erase(found);
        }
    }
    return left;
}

}  // namespace

std::vector<Replacement> handlers() {
    return {
        {&setConsoleCtrlHandlerSlot, reinterpret_cast<void *>(&observedSetConsoleCtrlHandler)},
        {&addExceptionSlot, reinterpret_cast<void *>(&observedAdd<addExceptionSlot, exceptionHandlers>)},
        {&removeExceptionSlot,
         reinterpret_cast<void *>(&observedRemove<removeExceptionSlot, exceptionHandlers>)},
        {&addContinueSlot, reinterpret_cast<void *>(&observedAdd<addContinueSlot, continueHandlers>)},
        {&removeContinueSlot,
         reinterpret_cast<void *>(&observedRemove<removeContinueSlot, continueHandlers>)},
        {&globalAddAtomASlot, reinterpret_cast<void *>(&observedGlobalAddAtomA)},
        {&globalAddAtomWSlot, reinterpret_cast<void *>(&observedGlobalAddAtomW)},
        {&globalDeleteAtomSlot, reinterpret_cast<void *>(&observedGlobalDeleteAtom)},
    };
}

Installed installed() {
    Installed now;
    std::vector<ATOM> atoms;
    {
        const std::lock_guard<SpinLock> hold(lock);
        now.consoleHandlers = consoleHandlers.size();
        now.ignoresCtrlC = ignoresCtrlC;
        now.exceptionHandlers = exceptionHandlers.size();
        now.continueHandlers = continueHandlers.size();
        for (const auto &[atom, count] : globalAtoms) {
            atoms.push_back(atom);
        }
    }
    // Those the table still holds (another process may have deleted one).
    for (const ATOM atom : atoms) {
        wchar_t name[256];
        const UINT length = GlobalGetAtomNameW(atom, name, 256);
        if (length != 0) {
            now.globalAtoms.push_back(narrowed(std::wstring(name, length).c_str()));
        }
    }
    return now;
}

}  // namespace dorvelnix::observers::replaced
