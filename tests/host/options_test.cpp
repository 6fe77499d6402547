// The command line of dorvelnix-host: the forms it accepts, what they set,
// and the one-line errors that name the option and the value.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/options.h"

namespace dorvelnix::host {
namespace {

using Args = std::vector<std::string>;

// Builds the argument array as main would receive it, with the program name in front. The pointers
// borrow from `arguments`, and no null pointer closes the array, so the count is the only bound
// parseOptions gets: parse({"--version"}) passes 2.
ParsedOptions parse(const Args &arguments) {
    std::vector<const char *> argv = {"dorvelnix-host"};
    for (const std::string &argument : arguments) {
        argv.push_back(argument.c_str());
    }
    return parseOptions(static_cast<int>(argv.size()), argv.data());
}

// One command line that must parse, with a predicate over the whole result. A case looks only at
// the fields it is about, so a field it leaves out may hold anything without failing the test.
struct AcceptedCase {
    Args arguments;
    std::function<bool(const Options &)> holds;
};

// Each value option is written both as "--name=value" and as "--name value" somewhere in the
// table. When a single-value option comes twice, the last one wins: "--mode 1 --mode=22" leaves
// 22.
TEST(OptionsTest, AcceptsBothFormsOfEveryValue) {
    const std::vector<AcceptedCase> cases = {
        {{"read-pin", "--mode=2", "--keys=1<enter>"},
         [](const Options &o) {
             // The key script is kept as the text that was typed, "<enter>" included; splitting it
             // into keys is not expected of the option parser.
             return o.command == Command::ReadPin && o.mode == 2 &&
                    o.keys == std::vector<std::string>{"1<enter>"};
         }},
        {{"read-pin", "--mode", "22", "--keys", "1"}, [](const Options &o) { return o.mode == 22; }},
        {{"step", "--mode=2", "--port=/dev/ttyS0", "--baud=115200"},
         [](const Options &o) {
             return o.command == Command::Step && o.mode == 2 && o.serialDevice == "/dev/ttyS0" &&
                    o.baud == 115200;
         }},
        {{"read-pin", "--port", "/dev/ttyUSB0", "--baud", "1200", "--timeout-unit-ms=5"},
         [](const Options &o) { return o.baud == 1200 && o.timeoutUnit.count() == 5; }},
        {{"read-pin", "--keys", "1", "--key-delay=40", "--reveal", "--plugin", "libpin.so"},
         [](const Options &o) {
             // --reveal takes no value, so the word after it is read as the next option and
             // --plugin still gets its path.
             return o.keyDelay.count() == 40 && o.reveal && o.pluginPath == "libpin.so";
         }},
        {{"step", "--interactive"}, [](const Options &o) { return o.interactive && o.keys.empty(); }},
        {{"read-pin", "--mode", "1", "--mode=22", "--keys", "1"},
         [](const Options &o) { return o.mode == 22; }},
        {{"check", "--", "-odd.so"}, [](const Options &o) { return o.check.plugins == Args{"-odd.so"}; }},
        {{"check", "libpin.so"},
         [](const Options &o) {
             const CheckOptions &c = o.check;
             // With nothing but a path given, the other fields compared here must hold their
             // defaults: one repeat, 0 for jobs, no seed, and empty lists and paths.
             return o.command == Command::Check && c.plugins == Args{"libpin.so"} &&
                    c.timeLimit == kDefaultScenarioTimeLimit && c.repeat == 1 && !c.seed && c.jobs == 0 &&
                    !c.list && !c.json && c.junitPath.empty() && c.filters.empty() && c.excludes.empty() &&
                    c.expectFailPath.empty() && c.memoryLimitMib == kDefaultChildMemoryMib;
         }},
        // A --filter before the plug-in takes one pattern, not the path too.
        {{"check", "--filter", "mode", "./lib.so", "--exclude", "mode-2", "--exclude=mode-1*", "--filter",
          "x"},
         [](const Options &o) {
             const CheckOptions &c = o.check;
             // Unlike --mode, the repeatable options add up in the order given: two --filter make
             // {"mode", "x"}, and two --exclude in different forms make {"mode-2", "mode-1*"}.
             return c.plugins == Args{"./lib.so"} && c.filters == Args{"mode", "x"} &&
                    c.excludes == Args{"mode-2", "mode-1*"};
         }},
        {{"check", "a.so", "--memory-limit", "0", "--expect-fail=known.txt"},
         [](const Options &o) {
             // Zero is a valid memory limit and must be stored as 0, not replaced by the default;
             // the refused cases below show that -1 is not accepted.
             return o.check.memoryLimitMib == 0 && o.check.expectFailPath == "known.txt";
         }},
        {{"check", "a.so", "/opt/b.so", "--time-limit=2.5", "--filter", "open", "--filter=readKey", "--list",
          "--only-failed", "--in-process", "--repeat", "3", "--seed=18446744073709551615", "--jobs", "4",
          "--json", "--junit=report.xml", "--long"},
         [](const Options &o) {
             const CheckOptions &c = o.check;
             // The time limit is given in seconds, may have a fraction and is held in
             // milliseconds, so 2.5 becomes 2500. The seed is 2^64 - 1, the largest a 64-bit
             // unsigned value holds; one more is among the refused cases. Both bare words count as
             // plug-ins, in order.
             return c.plugins == Args{"a.so", "/opt/b.so"} && c.timeLimit.count() == 2500 &&
                    c.filters == Args{"open", "readKey"} && c.list && c.onlyFailed && c.inProcess &&
                    c.repeat == 3 && c.seed == 18446744073709551615ULL && c.jobs == 4 && c.json &&
                    c.junitPath == "report.xml" && c.longRuns;
         }},
    };
    for (const AcceptedCase &accepted : cases) {
        const ParsedOptions parsed = parse(accepted.arguments);
        const std::string shown = ::testing::PrintToString(accepted.arguments);
        // The message is streamed only when the assertion fails, which is when `failure` is set
        // and may be dereferenced. The assertion also stops the test there, before the predicate
        // looks at options from a refused command line.
        ASSERT_FALSE(parsed.failure) << shown << ": " << parsed.failure->message;
        // A false predicate does not stop the loop, so one run shows each case that parsed to the
        // wrong values.
        EXPECT_TRUE(accepted.holds(parsed.options)) << shown;
    }
}

// Version and help come back as a command plus the text in the result, so both can be compared
// here without running the tool.
TEST(OptionsTest, VersionAndHelpPrintAndStop) {
    const ParsedOptions version = parse({"--version"});
    EXPECT_EQ(version.options.command, Command::Version);
    // Compared whole, with the closing newline; the version number is a string macro set by the
    // build.
    EXPECT_EQ(version.text, std::string("dorvelnix-host ") + DORVELNIX_VERSION + "\n");

    // Help wins over a command named before it: "read-pin --help" gives Command::Help, not
    // ReadPin, and no failure.
    for (const Args &arguments : {Args{"--help"}, Args{"-h"}, Args{"read-pin", "--help"}}) {
        const ParsedOptions help = parse(arguments);
        EXPECT_EQ(help.options.command, Command::Help);
        EXPECT_FALSE(help.failure);
        // The refused --baud case below expects this same list of speeds, so a new speed has to be
        // added in both places.
        EXPECT_NE(help.text.find("1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200"), std::string::npos)
            << help.text;
        EXPECT_NE(help.text.find("Exit codes"), std::string::npos);
    }
    const std::string all = helpText();
#if defined(_WIN32)
    // The help differs by platform in how it describes an interrupted run and a serial port, so
    // the expected pieces are chosen at compile time.
    constexpr char kInterrupted[] = "128+N  interrupted";
    // Each pair of backslashes in the literal is one in the text, so the help shows \\.\COM10, the
    // Windows device form of a port name.
    constexpr char kPort[] = "a real PIN pad on COM port DEVICE (COM3, COM3: or \\\\.\\COM10)";
#else
    constexpr char kInterrupted[] = "Killed by signal N";
    constexpr char kPort[] = "a real PIN pad on serial DEVICE (e.g. /dev/ttyUSB0)";
#endif
    // These are exact pieces of the text, spacing included: realigning the exit code table would
    // break the match on "10   the plug-in crashed".
    for (const char *text : {"read-pin", "step", "check", "--time-limit", "--junit", "--reveal", "--version",
                             "tenths of a second", "10   the plug-in crashed", kInterrupted, kPort}) {
        EXPECT_NE(all.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(all, helpText()) << "the help is the same every time";
}

// One command line that must be refused. The message is matched as a part, so a case may quote
// only the beginning of a long error.
struct RefusedCase {
    Args arguments;
    std::string message;  // part of the one-line error
};

TEST(OptionsTest, RefusesWithTheOptionAndTheValue) {
    // The accepted values depend on the command: mode 11 is fine for read-pin but not for step. An
    // empty value is told apart by its form: "--port" followed by an empty word is "empty --port
    // ''", while "--port=" counts as having no value. Several cases sit just past a limit, such as
    // 3601 seconds against 3600 and a seed of 2^64.
    const std::vector<RefusedCase> cases = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"read-pin", "--loud", "--keys", "1"}, "unknown option '--loud' for read-pin"},
        {{"read-pin", "--keys", "1", "extra"}, "unexpected argument 'extra' for read-pin"},
        {{"read-pin", "--keys"}, "option --keys needs a value"},
        {{"read-pin", "--mode=3", "--keys", "1"}, "unknown --mode '3' (read-pin takes 1, 2, 11 or 22)"},
        {{"step", "--mode", "11", "--keys", "1"}, "unknown --mode '11' (step takes 1 or 2)"},
        {{"read-pin", "--mode", "1x", "--keys", "1"}, "unknown --mode '1x'"},
        {{"read-pin", "--port", "/dev/ttyS0", "--baud", "12345"},
         "unsupported --baud '12345' (one of 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200)"},
        {{"read-pin", "--port=/dev/ttyS0", "--baud=fast"}, "unsupported --baud 'fast'"},
        {{"read-pin", "--port", ""}, "empty --port ''"},
        {{"read-pin", "--port="}, "option --port needs a value"},
        {{"read-pin", "--plugin", "", "--keys", "1"}, "empty --plugin ''"},
        {{"read-pin", "--keys", "1", "--key-delay", "-1"}, "bad --key-delay '-1' (milliseconds, 0 to 60000)"},
        {{"read-pin", "--keys", "1", "--timeout-unit-ms=0"}, "bad --timeout-unit-ms '0'"},
        {{"read-pin", "--keys", "1", "--port", "/dev/ttyS0"},
         "choose one of --keys, --interactive and --port"},
        {{"step", "--keys", "1", "--interactive"}, "choose one of"},
        {{"check"}, "check needs the plug-in to check"},
        {{"check", "a.so", "--mode", "1"}, "unknown option '--mode' for check"},
        {{"check", "a.so", "--time-limit", "soon"},
         "bad --time-limit 'soon' (seconds per scenario, up to 3600)"},
        {{"check", "a.so", "--time-limit=0"}, "bad --time-limit '0'"},
        {{"check", "a.so", "--time-limit", "3601"}, "bad --time-limit '3601'"},
        {{"check", "a.so", "--repeat", "0"}, "bad --repeat '0'"},
        {{"check", "a.so", "--seed", "-5"}, "bad --seed '-5'"},
        {{"check", "a.so", "--seed", "18446744073709551616"}, "bad --seed '18446744073709551616'"},
        {{"check", "a.so", "--jobs=many"}, "bad --jobs 'many'"},
        {{"check", "a.so", "--junit="}, "option --junit needs a value"},
        {{"check", "a.so", "--filter="}, "option --filter needs a value"},
        {{"check", "a.so", "--exclude="}, "option --exclude needs a value"},
        {{"check", "a.so", "--memory-limit", "lots"}, "bad --memory-limit 'lots' (MiB per child"},
        {{"check", "a.so", "--memory-limit=-1"}, "bad --memory-limit '-1'"},
        {{"check", "a.so", "--expect-fail="}, "option --expect-fail needs a value"},
    };
    for (const RefusedCase &refused : cases) {
        const ParsedOptions parsed = parse(refused.arguments);
        const std::string shown = ::testing::PrintToString(refused.arguments);
        // Must stop the test when the line was accepted, since the checks after it dereference
        // `failure`.
        ASSERT_TRUE(parsed.failure) << shown;
        // Each refusal in the table shares the one usage exit code, whatever was wrong with the
        // line.
        EXPECT_EQ(parsed.failure->code, kExitUsage) << shown;
        EXPECT_NE(parsed.failure->message.find(refused.message), std::string::npos)
            << shown << ": " << parsed.failure->message;
        // No newline at all, not even at the end, so whoever prints the message has to end the
        // line.
        EXPECT_EQ(parsed.failure->message.find('\n'), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace dorvelnix::host
