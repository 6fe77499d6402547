// Windows: the functions the library's import address table is pointed at
// (import_table.cpp). Only the library's own code calls through that table,
// its statically linked runtime included, so every call that comes here is
// the library's. Each replacement keeps the table's original entry and
// forwards to it; with the observation over, it only forwards.
#pragma once

#include <windows.h>

#include <string>
#include <type_traits>
#include <vector>

#include "conformance/observers/activity.h"
#include "conformance/observers/rows.h"
#include "conformance/observers/watch.h"

namespace dorvelnix::observers::replaced {

// One imported function: its name, where its original lives once patched,
// and what a call of it is.
struct Slot {
    const char *name;
    Row row;
    void *original = nullptr;
};

struct Replacement {
    Slot *slot;
    void *function;  // the replacement the table entry is pointed at
};

// Each file's replacements (output.cpp, files.cpp, ...).
std::vector<Replacement> output();
std::vector<Replacement> files();
std::vector<Replacement> environment();
std::vector<Replacement> threads();
std::vector<Replacement> blocking();
std::vector<Replacement> locks();
std::vector<Replacement> memory();
std::vector<Replacement> lookups();
std::vector<Replacement> clocks();
std::vector<Replacement> handlers();

// What the library installed with the system and has not taken back
// (handlers.cpp).
struct Installed {
    std::size_t consoleHandlers = 0;
    bool ignoresCtrlC = false;  // SetConsoleCtrlHandler(NULL, TRUE)
    std::size_t exceptionHandlers = 0;
    std::size_t continueHandlers = 0;
    std::vector<std::string> globalAtoms;  // the names of those still in the table
};
Installed installed();

// Gives a block back to the C runtime the library took it from.
void giveBack(void *memory);

// The original of `slot` as the function type `Function`.
template <typename Function>
Function original(const Slot &slot) {
    return reinterpret_cast<Function>(slot.original);
}

// The function `name` of the module that holds `slot`'s original (vprintf
// beside printf, say), or nullptr.
void *companion(const Slot &slot, const char *name);

// --- Describing arguments: strings and numbers; handles and other
// pointers say nothing useful to a plug-in's author. ---

std::string narrowed(const wchar_t *text);

inline std::string described(const char *text) { return activity::quoted(text); }
inline std::string described(char *text) { return activity::quoted(text); }
inline std::string described(const wchar_t *text) {
    return text == nullptr ? "(null)" : activity::quoted(narrowed(text).c_str());
}
inline std::string described(wchar_t *text) { return described(static_cast<const wchar_t *>(text)); }
template <typename Value>
std::string described(Value value) {
    if constexpr (std::is_integral_v<Value>) {
        return std::to_string(value);
    } else {
        return {};
    }
}

// "(\"C:\\x\", \"r\")": the strings among the arguments, or if there are
// none, the numbers.
template <typename... Arguments>
std::string argumentText(Arguments... arguments) {
    constexpr bool anyString = (... || (std::is_same_v<std::decay_t<Arguments>, const char *> ||
                                        std::is_same_v<std::decay_t<Arguments>, char *> ||
                                        std::is_same_v<std::decay_t<Arguments>, const wchar_t *> ||
                                        std::is_same_v<std::decay_t<Arguments>, wchar_t *>));
    std::string text;
    [[maybe_unused]] auto add = [&](auto argument) {
        using Type = std::decay_t<decltype(argument)>;
        constexpr bool isString = std::is_same_v<Type, const char *> || std::is_same_v<Type, char *> ||
                                  std::is_same_v<Type, const wchar_t *> || std::is_same_v<Type, wchar_t *>;
        if (isString == anyString && (isString || std::is_integral_v<Type>)) {
            text += (text.empty() ? "" : ", ") + described(argument);
        }
    };
    (add(arguments), ...);
    return "(" + text + ")";
}

// A replacement that notes the call and forwards it, for each calling
// convention the C runtime's and the system's functions use.
template <Slot &slot, typename Result, typename... Arguments>
struct Forward {
    static Result __cdecl runtime(Arguments... arguments) {
        if (watch::on()) {
            activity::note(slot.row, slot.name, argumentText(arguments...));
        }
        return original<Result(__cdecl *)(Arguments...)>(slot)(arguments...);
    }
    static Result WINAPI system(Arguments... arguments) {
        if (watch::on()) {
            activity::note(slot.row, slot.name, argumentText(arguments...));
        }
        return original<Result(WINAPI *)(Arguments...)>(slot)(arguments...);
    }
};

// A null pointer to a function of type `Function`: the replacements take
// the type of what they replace from the declaration (decltype), without
// the program importing it.
template <typename Function>
constexpr Function *none = nullptr;

// The replacement of a C runtime function of the type given.
template <Slot &slot, typename Result, typename... Arguments>
Replacement runtime(Result(__cdecl *)(Arguments...)) {
    return {&slot, reinterpret_cast<void *>(&Forward<slot, Result, Arguments...>::runtime)};
}

// The replacement of a system (WINAPI) function of the type given.
template <Slot &slot, typename Result, typename... Arguments>
Replacement system(Result(WINAPI *)(Arguments...)) {
    return {&slot, reinterpret_cast<void *>(&Forward<slot, Result, Arguments...>::system)};
}

}  // namespace dorvelnix::observers::replaced
