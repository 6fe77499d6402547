#include "host/loader/library_kind.h"

#include <filesystem>
#include <system_error>

#include "conformance/text/escape.h"
#include "host/support/this_program.h"

namespace dorvelnix::host {
namespace {

// The machine this build runs on, as its own binary format numbers it.
#if defined(_WIN32) && (defined(__x86_64__) || defined(_M_X64))
constexpr unsigned kOwnMachine = 0x8664;
#elif defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
constexpr unsigned kOwnMachine = 0x14c;
#elif defined(__x86_64__)
constexpr unsigned kOwnMachine = 62;
#elif defined(__i386__)
constexpr unsigned kOwnMachine = 3;
#elif defined(__aarch64__)
constexpr unsigned kOwnMachine = 183;
#else
constexpr unsigned kOwnMachine = 0;  // not compared
#endif
// Width follows the size of a pointer in this build, not the machine, and the own format below is
// derived from it.
constexpr bool kWide = sizeof(void *) == 8;
constexpr const char *kOwnWidth = kWide ? "64-bit" : "32-bit";

// The release a Windows user installs from, by width.
constexpr char kWindowsZip64[] = DORVELNIX_RELEASE "-windows-x86_64.zip";
constexpr char kWindowsZip32[] = DORVELNIX_RELEASE "-windows-i686.zip";
// These stand outside the platform branches because a Linux build needs them too, to advise on a
// Windows DLL.
constexpr unsigned kPeX86 = 0x14c, kPeX86_64 = 0x8664;

#if defined(_WIN32)
// The family is a prefix that several formats share, the format one exact name: "PE32" and "PE32+"
// are both of family "PE".
constexpr const char *kOwnFamily = "PE", *kOwnFormat = kWide ? "PE32+" : "PE32";
constexpr char kThisTool[] = "dorvelnix-host.exe";
constexpr char kLibrary[] = "DLL";
// The preset that builds the other width here.
constexpr const char *kOtherWidthPreset = kWide ? "mingw-i686" : "mingw-x86_64";
#else
constexpr const char *kOwnFamily = "ELF", *kOwnFormat = kWide ? "ELF64" : "ELF32";
constexpr char kThisTool[] = "dorvelnix-host";
constexpr char kLibrary[] = "library";
constexpr const char *kOtherWidthPreset = kWide ? "i386" : "test";
#endif

bool isPe(const std::string &format) { return format.rfind("PE", 0) == 0; }
// Any other name counts as 32-bit, even an unknown one; the last test in unloadableKind compares
// the exact format for that reason.
bool isWide(const std::string &format) { return format == "ELF64" || format == "PE32+"; }

// " (here: cmake --workflow --preset NAME)" from a build tree, else nothing.
std::string buildCommand(const char *preset) {
    return runsFromBuildTree() ? std::string(" (built here with cmake --workflow --preset ") + preset + ")"
                               : "";
}

// Where a Windows DLL of this format and machine is loaded from.
std::string windowsToolFor(const conformance::LibraryExports &read) {
    // Reached only for a PE file in a build that is not for Windows, so the machine is compared
    // with PE numbers. A machine that has no release zip named here gets the general sentence.
    if (read.machine == kPeX86_64) {
        return std::string("use dorvelnix-host.exe from ") + kWindowsZip64 + " on Windows";
    }
    if (read.machine == kPeX86) {
        return std::string("use dorvelnix-host.exe from ") + kWindowsZip32 + " on Windows";
    }
    return "it needs a dorvelnix-host.exe built for " + conformance::machineName(read.format, read.machine);
}

// The same tool for the other width.
std::string otherWidthTool(bool wide) {
#if defined(_WIN32)
    // The argument is the library's width, not this tool's: a 64-bit DLL met by a 32-bit tool
    // leads to the 64-bit zip.
    return std::string("use the one from ") + (wide ? kWindowsZip64 : kWindowsZip32);
#else
    return wide ? "use a 64-bit dorvelnix-host, as the Debian package installs"
                : "use a 32-bit dorvelnix-host";
#endif
}

}  // namespace

bool ownFamily(const std::string &format) { return format.rfind(kOwnFamily, 0) == 0; }

bool runsFromBuildTree() {
    const std::string program = thisProgram();
    // Without this test an empty path would make the check below look for CMakeCache.txt in the
    // current directory, wherever the user happens to be.
    if (program.empty()) {
        return false;
    }
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(program).parent_path() / "CMakeCache.txt", error);
}

std::optional<Failure> unloadableKind(const std::string &path, const conformance::LibraryExports &read,
                                      bool exportsJudged) {
    if (read.format.empty()) {
        return std::nullopt;  // the loader says what it is not
    }
    const std::string shown = conformance::escapedControls(path);
    const std::string machine = conformance::machineName(read.format, read.machine);
    const std::string what = read.format + ", " + machine;
    if (!ownFamily(read.format)) {
        // Only this branch heeds exportsJudged: the advice then names the tool that judges the
        // rest, in place of the one that loads the library.
        const std::string instead =
            exportsJudged ? std::string("its exports are judged above; ") : std::string();
        return Failure{
            kExitPluginUnloadable,
            isPe(read.format)
                ? "plug-in " + shown + " is a Windows DLL (" + what + "), not a Linux library: " + instead +
                      (exportsJudged ? "run check with dorvelnix-host.exe on Windows to judge the rest"
                                     : windowsToolFor(read))
                : "plug-in " + shown + " is a Linux library (" + what + "), not a DLL: " + instead +
                      (exportsJudged ? "run check with dorvelnix-host on Linux to judge the rest"
                                     : "use dorvelnix-host on Linux")};
    }
    const bool wide = isWide(read.format);
    // An ELF32 plug-in in an ELF64 build ends here: it is called a 32-bit library, a 32-bit
    // dorvelnix-host is advised, and in a build tree the preset "i386" is added.
    if (wide != kWide) {
        return Failure{kExitPluginUnloadable, "plug-in " + shown + " is a " + (wide ? "64-bit " : "32-bit ") +
                                                  kLibrary + " (" + what + "); this " + kThisTool + " is " +
                                                  kOwnWidth + ": " + otherWidthTool(wide) +
                                                  buildCommand(kOtherWidthPreset)};
    }
    // Width agrees by now, so this mostly catches another machine, such as ELF64 with 183 where
    // this build has 62. An own machine of 0 must skip that comparison, or libraries the build
    // could load would be refused.
    if (read.format != kOwnFormat || (kOwnMachine != 0 && read.machine != kOwnMachine)) {
        return Failure{kExitPluginUnloadable, "plug-in " + shown + " is a " + kLibrary + " for " + machine +
                                                  " (" + read.format + "); this " + kThisTool + " is for " +
                                                  conformance::machineName(kOwnFormat, kOwnMachine) +
                                                  ": it needs a " + kThisTool + " built for " + machine};
    }
    return std::nullopt;
}

}  // namespace dorvelnix::host
