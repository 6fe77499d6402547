// Windows waiting: sleeping, and waiting on objects, condition variables or
// an address. A wait with a zero time-out cannot block and is not noted;
// a sleep of zero gives the processor away and is.

#include <cstdlib>

#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::replaced {
namespace {

// Notes a wait by its time-out alone, before it begins, so even one that never returns is
// recorded. Whether the object is already signalled is not looked at. A time-out of 250 reads
// "(250 ms)"; INFINITE gets words because as a number it would read 4294967295 ms.
void noteWait(const Slot &slot, DWORD milliseconds) {
    if (watch::on() && milliseconds != 0) {
        activity::note(Row::Blocking, slot.name,
                       milliseconds == INFINITE ? std::string("(no time-out)")
                                                : "(" + std::to_string(milliseconds) + " ms)");
    }
}

// Each slot pairs the function's name with the row its notes go to, and is also the key by which
// its wrapper finds the real function to forward to.
Slot sleepSlot{"Sleep", Row::Blocking};
void WINAPI observedSleep(DWORD milliseconds) {
    // Does not go through noteWait, which would drop a zero: Sleep(0) is noted as "(0 ms)".
    if (watch::on()) {
        activity::note(Row::Blocking, sleepSlot.name, "(" + std::to_string(milliseconds) + " ms)");
    }
    // The type spelled out here must match the real function's signature and calling convention.
    // On 32-bit Windows a WINAPI function removes its own arguments, so a mismatch would unbalance
    // the stack.
    original<void(WINAPI *)(DWORD)>(sleepSlot)(milliseconds);
}

Slot sleepExSlot{"SleepEx", Row::Blocking};
DWORD WINAPI observedSleepEx(DWORD milliseconds, BOOL alertable) {
    if (watch::on()) {
        activity::note(Row::Blocking, sleepExSlot.name, "(" + std::to_string(milliseconds) + " ms)");
    }
    return original<DWORD(WINAPI *)(DWORD, BOOL)>(sleepExSlot)(milliseconds, alertable);
}

Slot crtSleepSlot{"_sleep", Row::Blocking};
// A C runtime function, hence __cdecl where the system's functions have WINAPI; both the wrapper
// and the cast have to keep it.
void __cdecl observedCrtSleep(unsigned long milliseconds) {
    if (watch::on()) {
        activity::note(Row::Blocking, crtSleepSlot.name, "(" + std::to_string(milliseconds) + " ms)");
    }
    original<void(__cdecl *)(unsigned long)>(crtSleepSlot)(milliseconds);
}

Slot waitSingleSlot{"WaitForSingleObject", Row::Blocking};
DWORD WINAPI observedWaitForSingleObject(HANDLE object, DWORD milliseconds) {
    // Noting comes before the real call, here and in the wrappers below, so that nothing runs
    // between the wait and the return to the caller that could replace the last-error value the
    // wait set.
    noteWait(waitSingleSlot, milliseconds);
    return original<DWORD(WINAPI *)(HANDLE, DWORD)>(waitSingleSlot)(object, milliseconds);
}

Slot waitSingleExSlot{"WaitForSingleObjectEx", Row::Blocking};
DWORD WINAPI observedWaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL alertable) {
    noteWait(waitSingleExSlot, milliseconds);
    return original<DWORD(WINAPI *)(HANDLE, DWORD, BOOL)>(waitSingleExSlot)(object, milliseconds, alertable);
}

Slot waitMultipleSlot{"WaitForMultipleObjects", Row::Blocking};
DWORD WINAPI observedWaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL all,
                                            DWORD milliseconds) {
    // One note for the whole call, however many objects it names and whether it waits for one or
    // for all.
    noteWait(waitMultipleSlot, milliseconds);
    return original<DWORD(WINAPI *)(DWORD, const HANDLE *, BOOL, DWORD)>(waitMultipleSlot)(count, objects,
                                                                                           all, milliseconds);
}

Slot waitMultipleExSlot{"WaitForMultipleObjectsEx", Row::Blocking};
DWORD WINAPI observedWaitForMultipleObjectsEx(DWORD count, const HANDLE *objects, BOOL all,
                                              DWORD milliseconds, BOOL alertable) {
    noteWait(waitMultipleExSlot, milliseconds);
    return original<DWORD(WINAPI *)(DWORD, const HANDLE *, BOOL, DWORD, BOOL)>(waitMultipleExSlot)(
        count, objects, all, milliseconds, alertable);
}

Slot signalAndWaitSlot{"SignalObjectAndWait", Row::Blocking};
DWORD WINAPI observedSignalObjectAndWait(HANDLE signal, HANDLE wait, DWORD milliseconds, BOOL alertable) {
    // The time-out belongs to the wait half only. With zero the call still signals its first
    // object but cannot block, so it goes unnoted.
    noteWait(signalAndWaitSlot, milliseconds);
    return original<DWORD(WINAPI *)(HANDLE, HANDLE, DWORD, BOOL)>(signalAndWaitSlot)(signal, wait,
                                                                                     milliseconds, alertable);
}

Slot conditionCsSlot{"SleepConditionVariableCS", Row::Blocking};
BOOL WINAPI observedSleepConditionVariableCS(PCONDITION_VARIABLE condition, PCRITICAL_SECTION section,
                                             DWORD milliseconds) {
    // A time-out shows up here as FALSE with ERROR_TIMEOUT as the last error, so a caller depends
    // on both arriving unchanged.
    noteWait(conditionCsSlot, milliseconds);
    return original<BOOL(WINAPI *)(PCONDITION_VARIABLE, PCRITICAL_SECTION, DWORD)>(conditionCsSlot)(
        condition, section, milliseconds);
}

Slot conditionSrwSlot{"SleepConditionVariableSRW", Row::Blocking};
BOOL WINAPI observedSleepConditionVariableSRW(PCONDITION_VARIABLE condition, PSRWLOCK lock,
                                              DWORD milliseconds, ULONG flags) {
    noteWait(conditionSrwSlot, milliseconds);
    return original<BOOL(WINAPI *)(PCONDITION_VARIABLE, PSRWLOCK, DWORD, ULONG)>(conditionSrwSlot)(
        condition, lock, milliseconds, flags);
}

Slot waitOnAddressSlot{"WaitOnAddress", Row::Blocking};
BOOL WINAPI observedWaitOnAddress(volatile VOID *address, PVOID compare, SIZE_T size, DWORD milliseconds) {
    // The real function returns at once when the value at the address already differs from the one
    // given. That comparison is left to it, so such a call is noted too.
    noteWait(waitOnAddressSlot, milliseconds);
    return original<BOOL(WINAPI *)(volatile VOID *, PVOID, SIZE_T, DWORD)>(waitOnAddressSlot)(
        address, compare, size, milliseconds);
}

}  // namespace

// Pairs each slot with its wrapper; a new wrapper needs an entry here to be handed out. The cast
// to void * drops the function's type, so the compiler cannot notice a slot paired with the wrong
// wrapper. The slots are static, so their addresses stay valid after the list is gone.
std::vector<Replacement> blocking() {
    return {
        {&sleepSlot, reinterpret_cast<void *>(&observedSleep)},
        {&sleepExSlot, reinterpret_cast<void *>(&observedSleepEx)},
        {&crtSleepSlot, reinterpret_cast<void *>(&observedCrtSleep)},
        {&waitSingleSlot, reinterpret_cast<void *>(&observedWaitForSingleObject)},
        {&waitSingleExSlot, reinterpret_cast<void *>(&observedWaitForSingleObjectEx)},
        {&waitMultipleSlot, reinterpret_cast<void *>(&observedWaitForMultipleObjects)},
        {&waitMultipleExSlot, reinterpret_cast<void *>(&observedWaitForMultipleObjectsEx)},
        {&signalAndWaitSlot, reinterpret_cast<void *>(&observedSignalObjectAndWait)},
        {&conditionCsSlot, reinterpret_cast<void *>(&observedSleepConditionVariableCS)},
        {&conditionSrwSlot, reinterpret_cast<void *>(&observedSleepConditionVariableSRW)},
        {&waitOnAddressSlot, reinterpret_cast<void *>(&observedWaitOnAddress)},
    };
}

}  // namespace dorvelnix::observers::replaced
