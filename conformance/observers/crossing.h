// The caller's execution state at every crossing of the boundary, in both
// directions. The host calls addDevice and each operation through a
// trampoline of its own (crossing_*.cpp, per calling convention) that loads
// marked values into every register the convention makes a callee
// preserve, clears the scratch registers no argument is passed in (the
// vector registers among them), records the stack pointer and the
// floating-point state, makes the call, and records them all again as the callee left them; then it
// puts the host's own state back, so that one faulty call does not spoil
// the next. The port the plug-in calls is a table of entry gates that
// record, before the host's code runs, the stack alignment, the direction
// flag and the x87 stack the plug-in calls with, and clear the scratch
// registers but the result once it returned. Nothing of the host's own
// data (an entry it just compared, the keys its port copied) is left in a
// register for the plug-in's code, or the loader's on its behalf, to
// spill onto the stack that is searched for the entry (call_stack.h). The floating-point control
// bits a callee changed stay changed after the call (they are the thread's
// state as well, judged as such elsewhere).
//
// What the convention lets a callee change (the scratch registers, errno,
// the last-error value, MXCSR's and the x87 unit's status bits) is not
// judged.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "dorvelnix.h"

namespace dorvelnix::observers::crossing {

// Whether this build has trampolines for its processor; when not, why not.
bool available(std::string *why = nullptr);

// What the trampolines exchange with the C++ side; the offsets are the
// trampolines' (crossing_*.cpp), the same for every width (a 32-bit
// register takes the low half of its slot).
struct alignas(16) Frame {
    std::uint64_t function = 0;            // 0
    std::uint64_t arguments[4] = {};       // 8
    std::uint64_t result = 0;              // 40
    std::uint64_t marked[8] = {};          // 48: loaded into the preserved registers before the call
    std::uint64_t returned[8] = {};        // 112: found in them after it
    std::uint64_t stackBefore = 0;         // 176: the stack pointer at the call
    std::uint64_t stackAfter = 0;          // 184: and after the return
    std::uint64_t flagsAfter = 0;          // 192: the flags after the return
    std::uint64_t spare = 0;               // 200
    unsigned char markedVector[160] = {};  // 208: xmm6-xmm15 before the call (64-bit Windows)
    unsigned char stateBefore[512] = {};   // 368: fxsave before the call
    unsigned char stateAfter[512] = {};    // 880: fxsave after the return
};
static_assert(sizeof(Frame) == 1392, "the trampolines' offsets");

// Calls `function` with up to four arguments through the trampoline and
// judges what it returns to (the moment is this thread's, watch::moment()).
void cross(Frame &frame, unsigned argumentCount);

template <typename Value>
std::uint64_t asArgument(Value value) {
    if constexpr (std::is_pointer_v<Value>) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value));
    } else {
        // Sign-extended, as a compiler that widens small arguments expects.
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    }
}

// Calls a function of the boundary through the trampoline.
template <typename Result, typename... Args, typename... Given>
Result crossed(Result(DORVELNIX_CALL *function)(Args...), Given... given) {
    static_assert(sizeof...(Args) <= 4 && sizeof...(Args) == sizeof...(Given));
    Frame frame;
    frame.function = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(function));
    unsigned index = 0;
    ((frame.arguments[index++] = asArgument(static_cast<Args>(given))), ...);
    cross(frame, static_cast<unsigned>(sizeof...(Args)));
    if constexpr (std::is_pointer_v<Result>) {
        return reinterpret_cast<Result>(static_cast<std::uintptr_t>(frame.result));
    } else {
        return static_cast<Result>(frame.result);
    }
}

// The floating-point state and the direction flag, for the crossings the
// host makes through the system's loader (loading and unloading), where a
// library's initialisation and finalisation run.
struct Environment {
    alignas(16) unsigned char state[512] = {};  // fxsave
    bool direction = false;
};
Environment environment();
// Judges the state now against `before` (the control bits, the x87 stack
// and the direction flag), and puts `before` back but for the control bits.
void judgeEnvironment(const Environment &before);

// Judges the loader's call that runs while it lives.
class LoaderCrossing {
public:
    LoaderCrossing() : before_(environment()) {}
    ~LoaderCrossing() { judgeEnvironment(before_); }
    LoaderCrossing(const LoaderCrossing &) = delete;
    LoaderCrossing &operator=(const LoaderCrossing &) = delete;

private:
    Environment before_;
};

// Forgets the changes told so far (a new observation).
void forget();

// The host's port, as the plug-in is lent it: each slot a gate that judges
// the call and then runs the same slot of `host` on a stack aligned for it.
// One table per process; `host` must outlive its use.
const PortOps &gatedPort(const PortOps &host);

}  // namespace dorvelnix::observers::crossing
