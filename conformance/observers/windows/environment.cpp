// Windows configuration: environment variables, read or changed, through
// the C runtime or the system, and the registry.

#include <cstdlib>

#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::replaced {
namespace {

// The slots are passed to runtime and system by name, as template arguments, so each has to be a
// variable with static storage and not a local of environment().
Slot getenvSlot{"getenv", Row::Environment};
Slot wgetenvSlot{"_wgetenv", Row::Environment};
Slot getenvSSlot{"getenv_s", Row::Environment};
Slot wgetenvSSlot{"_wgetenv_s", Row::Environment};
// Unlike getenv, the _dupenv_s pair hands the caller an allocated copy of the value, but it is
// still a read of the environment.
Slot dupenvSSlot{"_dupenv_s", Row::Environment};
Slot wdupenvSSlot{"_wdupenv_s", Row::Environment};
// _putenv takes a single "NAME=value" string, while _putenv_s takes name and value apart; both
// change the environment of the process.
Slot putenvSlot{"_putenv", Row::Environment};
Slot wputenvSlot{"_wputenv", Row::Environment};
Slot putenvSSlot{"_putenv_s", Row::Environment};
Slot wputenvSSlot{"_wputenv_s", Row::Environment};
// The system offers the narrow and the wide form as separate functions, and a plug-in may call
// either, so each form has its own slot.
Slot getVariableASlot{"GetEnvironmentVariableA", Row::Environment};
Slot getVariableWSlot{"GetEnvironmentVariableW", Row::Environment};
Slot setVariableASlot{"SetEnvironmentVariableA", Row::Environment};
Slot setVariableWSlot{"SetEnvironmentVariableW", Row::Environment};
Slot getStringsSlot{"GetEnvironmentStrings", Row::Environment};
Slot getStringsWSlot{"GetEnvironmentStringsW", Row::Environment};
// Expanding replaces %NAME% in a string with that variable's value, so it counts as reading the
// environment.
Slot expandASlot{"ExpandEnvironmentStringsA", Row::Environment};
Slot expandWSlot{"ExpandEnvironmentStringsW", Row::Environment};
// The registry shares the Environment row, whose description in kRows names registry keys as well.
Slot regOpenKeyASlot{"RegOpenKeyA", Row::Environment};
Slot regOpenKeyWSlot{"RegOpenKeyW", Row::Environment};
Slot regOpenKeyExASlot{"RegOpenKeyExA", Row::Environment};
Slot regOpenKeyExWSlot{"RegOpenKeyExW", Row::Environment};
Slot regCreateKeyExASlot{"RegCreateKeyExA", Row::Environment};
Slot regCreateKeyExWSlot{"RegCreateKeyExW", Row::Environment};
Slot regQueryValueExASlot{"RegQueryValueExA", Row::Environment};
Slot regQueryValueExWSlot{"RegQueryValueExW", Row::Environment};
Slot regGetValueASlot{"RegGetValueA", Row::Environment};
Slot regGetValueWSlot{"RegGetValueW", Row::Environment};

}  // namespace

// No wrapper is written by hand here: each entry names a slot and gives the function's type
// through none, with runtime for the C runtime's functions and system for those of Windows. Most
// types come from decltype, which needs a name with one meaning. The getenv_s pair has template
// overloads in C++, and GetEnvironmentStrings is a macro for the wide form when UNICODE is
// defined, so their types are spelled out. A slot declared above but not listed here would not be
// part of the result.
std::vector<Replacement> environment() {
    return {
        runtime<getenvSlot>(none<decltype(::getenv)>),
        runtime<wgetenvSlot>(none<decltype(::_wgetenv)>),
        runtime<getenvSSlot>(none<errno_t(size_t *, char *, size_t, const char *)>),
        runtime<wgetenvSSlot>(none<errno_t(size_t *, wchar_t *, size_t, const wchar_t *)>),
        runtime<dupenvSSlot>(none<decltype(::_dupenv_s)>),
        runtime<wdupenvSSlot>(none<decltype(::_wdupenv_s)>),
        runtime<putenvSlot>(none<decltype(::_putenv)>),
        runtime<wputenvSlot>(none<decltype(::_wputenv)>),
        runtime<putenvSSlot>(none<decltype(::_putenv_s)>),
        runtime<wputenvSSlot>(none<decltype(::_wputenv_s)>),
        system<getVariableASlot>(none<decltype(::GetEnvironmentVariableA)>),
        system<getVariableWSlot>(none<decltype(::GetEnvironmentVariableW)>),
        system<setVariableASlot>(none<decltype(::SetEnvironmentVariableA)>),
        system<setVariableWSlot>(none<decltype(::SetEnvironmentVariableW)>),
        system<getStringsSlot>(none<LPCH WINAPI()>),
        system<getStringsWSlot>(none<decltype(::GetEnvironmentStringsW)>),
        system<expandASlot>(none<decltype(::ExpandEnvironmentStringsA)>),
        system<expandWSlot>(none<decltype(::ExpandEnvironmentStringsW)>),
        system<regOpenKeyASlot>(none<decltype(::RegOpenKeyA)>),
        system<regOpenKeyWSlot>(none<decltype(::RegOpenKeyW)>),
        system<regOpenKeyExASlot>(none<decltype(::RegOpenKeyExA)>),
        system<regOpenKeyExWSlot>(none<decltype(::RegOpenKeyExW)>),
        system<regCreateKeyExASlot>(none<decltype(::RegCreateKeyExA)>),
        system<regCreateKeyExWSlot>(none<decltype(::RegCreateKeyExW)>),
        system<regQueryValueExASlot>(none<decltype(::RegQueryValueExA)>),
        system<regQueryValueExWSlot>(none<decltype(::RegQueryValueExW)>),
        system<regGetValueASlot>(none<decltype(::RegGetValueA)>),
        system<regGetValueWSlot>(none<decltype(::RegGetValueW)>),
    };
}

}  // namespace dorvelnix::observers::replaced
