// The host's port functions judged on the calling convention: each is
// called through a trampoline of the layer's own that fills the registers
// a callee must preserve with known values and compares them, and the stack
// pointer, when the function returns (x86-64 System V and Windows, and
// 32-bit x86 with cdecl; elsewhere the call is plain).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace dorvelnix::layer {

// Whether this platform has a trampoline; without one the port functions
// are called plainly and nothing is judged.
bool conventionChecked();

// Calls `function`, a port function of at most four arguments (pointers
// and 32-bit integers, each passed in one pointer-wide word), and returns
// its result (a 32-bit integer). `broken` gets a bit for each callee-saved
// register the function left changed, and kStackMoved when the stack
// pointer did not come back where it was. Only where conventionChecked().
std::int32_t conventionCheckedCall(const void *function, std::uintptr_t a0, std::uintptr_t a1,
                                   std::uintptr_t a2, std::uintptr_t a3, std::uint32_t &broken);

// A port function called through the trampoline where there is one, else
// plainly.
template <typename Function, typename... Arguments>
std::int32_t checkedPortCall(Function function, std::uint32_t &broken, Arguments... arguments) {
    broken = 0;
    if (!conventionChecked()) {
        return function(arguments...);
    }
    const auto word = [](auto value) -> std::uintptr_t {
        if constexpr (std::is_pointer_v<decltype(value)>) {
            return reinterpret_cast<std::uintptr_t>(value);
        } else {
            return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(value));
        }
    };
    std::uintptr_t words[4] = {word(arguments)...};
    const void *address = nullptr;
    static_assert(sizeof address == sizeof function, "a function's address fits a data pointer");
    std::memcpy(&address, &function, sizeof address);
    return conventionCheckedCall(address, words[0], words[1], words[2], words[3], broken);
}

constexpr std::uint32_t kStackMoved = 1u << 31;

// The stack's alignment the platform's calling convention promises a
// function when it is called (16 bytes on x86-64 and 32-bit Linux, 4 on
// 32-bit Windows), and how many bytes past such a boundary `callFrame` lies:
// the stack pointer before the call, as __builtin_dwarf_cfa() gives it
// inside the function called. 0 when it is aligned.
std::size_t callMisalignment(const void *callFrame);
std::size_t callAlignment();

// The registers and the stack pointer `broken` names, e.g. "rbx, r12".
std::string brokenRegisters(std::uint32_t broken);

}  // namespace dorvelnix::layer
