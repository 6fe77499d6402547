// The stack a call from the host leaves behind, for the search of the entry
// (kept_entry.h). Before a call the stack below the caller's frame is
// painted, and the call is made a gap further down, so that what the
// plug-in writes lands on painted words only; right after it returns,
// before the host's own code runs deeper again, the words it wrote are
// searched. The host's port operations the plug-in calls run a gap below
// the gate that called them, and their frames are painted over once they
// return: the scripted port's copies of the keys are the host's, not the
// plug-in's.
//
// Not seen: a plug-in whose frames reach deeper than kSearched below the
// call, or that runs on a thread of its own; what the plug-in's own
// registers hold when a port call's first frames push them (that is the
// plug-in's state all the same).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorvelnix::observers::call_stack {

// The word paint and measure both fill a stack with (stack_use.h), so
// that neither mistakes the other's painting for a call's use.
constexpr std::uintptr_t kPaint = static_cast<std::uintptr_t>(0x5a17c0de5a17c0deULL);

// How far below the crossing the stack is painted and searched: the stack
// budget of an operation (stack_use.h).
constexpr std::size_t kSearched = 64 * 1024;

// What lies between the caller's frame and the call, never written: room
// for the frames the host's code runs in before and after the call (the
// painting, the search) without touching the plug-in's.
constexpr std::size_t kGap = 8 * 1024;

// The painted words of this thread's stack, [low, high).
struct Painted {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    explicit operator bool() const { return high > low; }
};

// The lowest address of this thread's stack that may be written, leaving
// the guard pages alone (linux/, windows/); 0 when it cannot be told.
std::uintptr_t lowestUsable();

// Paints up to kSearched bytes below the caller's frame.
Painted paintBelowCaller();

// Calls `function(context)` kGap bytes below the caller's frame.
void callBelow(void (*function)(void *), void *context);

// The lowest word of `painted` that is no longer the paint; painted.high
// when none.
std::uintptr_t lowestWritten(const Painted &painted);

// The span of this thread's stack an operation is under way on, while it
// runs (empty when none): the port's gates paint over the host's frames
// in it after each port operation.
Painted &current();

// Paints [painted.low, the caller's frame) again: a port operation that ran
// below the caller is gone from the stack.
void repaintBelowCaller(const Painted &painted);

// Runs the host's `function(context)` for a call the plug-in made (a port
// operation, a wrapper's search of a block): while an operation's stack is
// painted, a gap below the caller and painted over after, so that nothing
// the host's code leaves there is taken for the plug-in's.
void hostBelow(void (*function)(void *), void *context);

}  // namespace dorvelnix::observers::call_stack
