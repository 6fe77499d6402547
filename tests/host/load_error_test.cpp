// Why a plug-in cannot be loaded, in words, in read-pin, step and check
// alike: a missing dependency named, a failing initialisation told, a
// library of the other width or platform said plainly with what to use.

#include <gtest/gtest.h>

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
        expectSaid(DORVELNIX_BROKEN_PROCESS_FAULT, 4, c.says);
        _putenv_s("DORVELNIX_BROKEN_FAULT", "");
    }
}
#endif

// A library this tool can never load, and what to use instead.
TEST(LoadErrorTest, ALibraryOfTheOtherWidthOrPlatformIsSaidPlainly) {
    struct Case {
        LibraryFormat format;
        std::string says;
    };
#if defined(_WIN32)
    const bool wide = sizeof(void *) == 8;
    const Case cases[] = {
        {wide ? LibraryFormat::Pe32 : LibraryFormat::Pe32Plus,
         wide ? "is a 32-bit DLL (PE32, i386); this dorvelnix-host.exe is 64-bit: use the one from "
                "dorvelnix-" DORVELNIX_VERSION "-windows-i686.zip"
              : "is a 64-bit DLL (PE32+, x86-64); this dorvelnix-host.exe is 32-bit: use the one from "
                "dorvelnix-" DORVELNIX_VERSION "-windows-x86_64.zip"},
        {LibraryFormat::Elf64, "is a Linux library (ELF64, x86-64), not a DLL: use dorvelnix-host on Linux"},
    };
#else
    const bool wide = sizeof(void *) == 8;
    const Case cases[] = {
        {wide ? LibraryFormat::Elf32 : LibraryFormat::Elf64,
         wide
             ? "is a 32-bit library (ELF32, i386); this dorvelnix-host is 64-bit: use a 32-bit dorvelnix-host"
             : "is a 64-bit library (ELF64, x86-64); this dorvelnix-host is 32-bit: use a 64-bit "
               "dorvelnix-host"},
        {LibraryFormat::Pe32Plus,
         "is a Windows DLL (PE32+, x86-64), not a Linux library: use dorvelnix-host.exe "
         "from dorvelnix-" DORVELNIX_VERSION "-windows-x86_64.zip on Windows"},
    };
#endif
    for (const Case &c : cases) {
        const std::string path = writeTemporary("unloadable.lib", libraryHeader(c.format));
        for (const Args &arguments : loadingCommands(path)) {
            SCOPED_TRACE(arguments.front());
            const HostRun run = runHost(arguments);
            EXPECT_EQ(run.exitCode, 4) << run.err;
            EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
            if (arguments.front() != "check" || c.format == LibraryFormat::Elf32 ||
                c.format == LibraryFormat::Pe32 || c.says.find(" not a ") == std::string::npos) {
                EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            }
            // The build command only from a build tree, as this is.
            if (c.says.find("-bit") != std::string::npos) {
                EXPECT_NE(run.err.find("(built here with cmake --workflow --preset "), std::string::npos)
                    << run.err;
            }
        }
    }
}

}  // namespace
}  // namespace dorvelnix::host::testing
