/*
 * Compares the binary format and machine number read from a library's file with constants fixed
 * when this tool was built, and words the mismatch. The family, ELF or PE, is asked first, since a
 * library of the other one can still have its exports judged from the file; only then do width and
 * machine count.
 */
#include "check/own_machine.h"

namespace dorvelnix::host {
namespace {

// The machine this build runs on, as its own binary format numbers it.
#if defined(_WIN32) && (defined(__x86_64__) || defined(_M_X64))
constexpr unsigned kOwnMachine = 0x8664;
#elif defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
constexpr unsigned kOwnMachine = 0x14c;
#elif defined(__x86_64__)
// Compilers for Windows may define __x86_64__ as well, so the _WIN32 cases have to come before
// this one, or a PE library would be compared with an ELF number.
constexpr unsigned kOwnMachine = 62;
#elif defined(__i386__)
constexpr unsigned kOwnMachine = 3;
#elif defined(__aarch64__)
constexpr unsigned kOwnMachine = 183;
#else
constexpr unsigned kOwnMachine = 0;  // not compared
#endif
constexpr bool kWide = sizeof(void *) == 8;
constexpr const char *kOwnWidth = kWide ? "64-bit" : "32-bit";
#if defined(_WIN32)
constexpr const char *kOwnFamily = "PE", *kOwnFormat = kWide ? "PE32+" : "PE32";
constexpr const char *kOtherWidthPreset = kWide ? " (cmake --workflow --preset mingw-i686)" : "";
#else
constexpr const char *kOwnFamily = "ELF", *kOwnFormat = kWide ? "ELF64" : "ELF32";
constexpr const char *kOtherWidthPreset = kWide ? " (cmake --workflow --preset i386)" : "";
#endif

bool isPe(const std::string &format) { return format.rfind("PE", 0) == 0; }

}  // namespace

bool ownFamily(const std::string &format) { return format.rfind(kOwnFamily, 0) == 0; }

std::optional<Failure> unloadableKind(const std::string &path, const conformance::LibraryExports &read) {
    // Has to come first: an empty format is of neither family and would be called an ELF library
    // below.
    if (read.format.empty()) {
        return std::nullopt;  // the loader says what it is not
    }
    const std::string machine = conformance::machineName(read.format, read.machine);
    if (!ownFamily(read.format)) {
        return Failure{kExitPluginUnloadable,
                       isPe(read.format)
                           ? "plug-in " + path + " is a Windows DLL (" + read.format + ", " + machine +
                                 "): its exports are judged above; run check with dorvelnix-host built for "
                                 "Windows to judge the rest"
                           : "plug-in " + path + " is an ELF library (" + read.format + ", " + machine +
                                 "): its exports are judged above; run check with dorvelnix-host built for "
                                 "Linux to judge the rest"};
    }
    // PE32+ is the 64-bit form of PE, despite its name.
    const bool wide = read.format == "ELF64" || read.format == "PE32+";
    // On x86-64 Linux an ELF32 library differs in format and gets the i386 preset as a hint; an
    // ELF64 one with machine 183 differs in number alone, so its width matches and no hint is
    // added.
    if (read.format != kOwnFormat || (kOwnMachine != 0 && read.machine != kOwnMachine)) {
        return Failure{kExitPluginUnloadable, "plug-in " + path + " is a " + (wide ? "64-bit " : "32-bit ") +
                                                  machine + " library and this dorvelnix-host is " +
                                                  kOwnWidth + " " +
                                                  conformance::machineName(kOwnFormat, kOwnMachine) +
                                                  ": check it with a dorvelnix-host built for it" +
                                                  (wide == kWide ? "" : kOtherWidthPreset)};
    }
    return std::nullopt;
}

}  // namespace dorvelnix::host
