// Why a plug-in cannot be loaded, in words, in read-pin, step and check
// alike: a missing dependency named, a failing initialisation told, a
// library of the other width or platform said plainly with what to use.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library_files.h"
#include "run_host.h"

namespace dorvelnix::host::testing {
namespace {

using Args = std::vector<std::string>;

// The three commands that load a plug-in, on `plugin`.
std::vector<Args> loadingCommands(const std::string &plugin) {
    return {{"read-pin", "--plugin", plugin, "--keys", "1<enter>"},
            {"step", "--plugin", plugin, "--keys", "1<enter>"},
            {"check", plugin}};
}

void expectSaid(const std::string &plugin, int exitCode, const std::string &says) {
    for (const Args &arguments : loadingCommands(plugin)) {
        SCOPED_TRACE(arguments.front());
        const HostRun run = runHost(arguments);
        EXPECT_EQ(run.exitCode, exitCode) << run.err;
        const std::vector<std::string> lines = linesOf(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(says), std::string::npos) << lines[0];
    }
}

TEST(LoadErrorTest, AMissingDependencyIsNamed) {
#if defined(_WIN32)
    const std::string says = std::string("it needs ") + DORVELNIX_TEST_ABSENT_NAME +
                             ", found neither in its own folder nor in this program's or the system's (";
#else
    const std::string says =
        std::string("it needs ") + DORVELNIX_TEST_ABSENT_NAME + ", which the loader cannot find (";
#endif
    expectSaid(DORVELNIX_BROKEN_MISSING_DEPENDENCY, 4,
               "cannot load plug-in " + std::string(DORVELNIX_BROKEN_MISSING_DEPENDENCY) + ": " + says);
}

#if defined(_WIN32)
TEST(LoadErrorTest, AFailingInitialisationIsTold) {
    struct Case {
        const char *fault;
        const char *says;
    };
    const Case cases[] = {
        {"refuse@load", "its initialisation (DllMain) refused to load it ("},
        // Under wine the loader catches the fault and fails the load.
        {"crash@load", "it crashed while it loaded, in DllMain or a static constructor ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        _putenv_s("DORVELNIX_BROKEN_FAULT", c.fault);
        expectSaid(DORVELNIX_BROKEN_CHOSEN_FAULT, 4, c.says);
        _putenv_s("DORVELNIX_BROKEN_FAULT", "");
    }
}
#endif

// A library this tool can never load, and what to use instead; check
// judges the exports of another platform's library even so.
TEST(LoadErrorTest, ALibraryOfTheOtherWidthOrPlatformIsSaidPlainly) {
    struct Case {
        LibraryFormat format;
        std::string says;       // by read-pin and step
        std::string checkSays;  // by check
    };
    const bool wide = sizeof(void *) == 8;
#if defined(_WIN32)
    const std::string otherWidth =
        wide ? "is a 32-bit DLL (PE32, i386); this dorvelnix-host.exe is 64-bit: use the one from "
               "dorvelnix-" DORVELNIX_VERSION
               "-windows-i686.zip (built here with cmake --workflow --preset "
               "mingw-i686)"
             : "is a 64-bit DLL (PE32+, x86-64); this dorvelnix-host.exe is 32-bit: use the one from "
               "dorvelnix-" DORVELNIX_VERSION
               "-windows-x86_64.zip (built here with cmake --workflow --preset "
               "mingw-x86_64)";
    const std::string otherPlatform = "is a Linux library (ELF64, x86-64), not a DLL: ";
    const Case cases[] = {
        {wide ? LibraryFormat::Pe32 : LibraryFormat::Pe32Plus, otherWidth, otherWidth},
        {LibraryFormat::Elf64, otherPlatform + "use dorvelnix-host on Linux",
         otherPlatform +
             "its exports are judged above; run check with dorvelnix-host on Linux to judge the rest"},
    };
#else
    // From a build tree the command that builds the other width is named.
    const std::string otherWidth =
        wide
            ? "is a 32-bit library (ELF32, i386); this dorvelnix-host is 64-bit: use a 32-bit dorvelnix-host "
              "(built here with cmake --workflow --preset i386)"
            : "is a 64-bit library (ELF64, x86-64); this dorvelnix-host is 32-bit: use a 64-bit "
              "dorvelnix-host, "
              "as the Debian package installs (built here with cmake --workflow --preset test)";
    const std::string otherPlatform = "is a Windows DLL (PE32+, x86-64), not a Linux library: ";
    const Case cases[] = {
        {wide ? LibraryFormat::Elf32 : LibraryFormat::Elf64, otherWidth, otherWidth},
        {LibraryFormat::Pe32Plus,
         otherPlatform + "use dorvelnix-host.exe from dorvelnix-" DORVELNIX_VERSION
                         "-windows-x86_64.zip on Windows",
         otherPlatform +
             "its exports are judged above; run check with dorvelnix-host.exe on Windows to judge the "
             "rest"},
    };
#endif
    for (const Case &c : cases) {
        const std::string path = writtenFile("unloadable.lib", libraryHeader(c.format));
        for (const Args &arguments : loadingCommands(path)) {
            SCOPED_TRACE(arguments.front());
            const HostRun run = runHost(arguments);
            EXPECT_EQ(run.exitCode, 4) << run.err;
            EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
            const std::string &says = arguments.front() == "check" ? c.checkSays : c.says;
            EXPECT_NE(run.err.find("plug-in " + path + " " + says), std::string::npos) << run.err;
        }
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace dorvelnix::host::testing
