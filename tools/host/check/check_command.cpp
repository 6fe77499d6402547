// check: the conformance scenarios against any library of this ABI. A probe
// in a child of its own first loads the library and calls addDevice once:
// when that fails, crashes or hangs, check says so once and goes on to the
// next plug-in. Then every scenario runs in a child process of its own with
// a time limit, several at once.

#include "check/check_command.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <new>

#include "check/check_plan.h"
#include "check/check_report.h"
#include "check/child_process.h"
#include "check/isolated_run.h"
#include "cli/report.h"
#include "exports/exports.h"
#include "loader/host_device.h"
#include "plugin/plugin.h"
#include "scenarios/scenarios.h"
#include "text/escape.h"

namespace dorvelnix::host {
namespace {

// What the probe's child reports, before the reason.
constexpr char kLoadProblem[] = "load:";
constexpr char kExportProblem[] = "export:";
constexpr char kNullRecord[] = "null:";

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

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

// A library this build of the tool can never load, told in one line before
// the loader gives its own less helpful message.
std::optional<Failure> unloadableKind(const std::string &path, const conformance::LibraryExports &read) {
    if (read.format.empty()) {
        return std::nullopt;  // the loader says what it is not
    }
    const std::string machine = conformance::machineName(read.format, read.machine);
    if (read.format.rfind(kOwnFamily, 0) != 0) {
        return Failure{kExitPluginUnloadable,
                       isPe(read.format)
                           ? "plug-in " + path + " is a Windows DLL (" + read.format + ", " + machine +
                                 "): its exports are judged above; run check with dorvelnix-host built for "
                                 "Windows to judge the rest"
                           : "plug-in " + path + " is an ELF library (" + read.format + ", " + machine +
                                 "): its exports are judged above; run check with dorvelnix-host built for "
                                 "Linux to judge the rest"};
    }
    const bool wide = read.format == "ELF64" || read.format == "PE32+";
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

// What a child runs, and the arguments that make a child started afresh run
// the same (isolatedWorkCommand).
constexpr char kProbeWork[] = "probe";
constexpr char kScenarioWork[] = "scenario";

// Loads the library and takes one record.
IsolatedWork probeWork(const std::string &path) {
    return {[path]() -> std::string {
                conformance::Plugin plugin(path);
                if (!plugin.loaded()) {
                    return kLoadProblem + plugin.error();
                }
                const DorvelnixAddDevice addDevice = plugin.addDevice();
                if (addDevice == nullptr) {
                    return kExportProblem;
                }
                return addDevice() == nullptr ? std::string(kNullRecord) : std::string();
            },
            {kProbeWork, path}};
}

std::string runScenario(const std::string &path, const conformance::Scenario &scenario);

IsolatedWork scenarioWork(const std::string &path, const conformance::Scenario &scenario) {
    return {[path, &scenario] { return runScenario(path, scenario); }, {kScenarioWork, path, scenario.name}};
}

// Loads the library once, in a child of its own, and takes one record.
std::optional<Failure> probe(const std::string &path, std::chrono::milliseconds limit) {
    const IsolatedOutcome outcome = runIsolated({probeWork(path)}, limit, 1).front();
    const std::string why = conformance::escaped(outcome.why);
    switch (outcome.ending) {
        case Ending::Passed:
            return std::nullopt;
        case Ending::ToolFailed:
            return Failure{kExitToolFailed, "cannot go on: " + why};
        case Ending::Crashed:
            return Failure{kExitPluginCrashed, "plug-in " + path + " crashed while loading or in " +
                                                   DORVELNIX_ADD_DEVICE_SYMBOL + ": " + why};
        case Ending::Hung:
            return Failure{kExitPluginHung, "plug-in " + path + ": loading it and calling " +
                                                DORVELNIX_ADD_DEVICE_SYMBOL + " " + why};
        case Ending::Failed:
            break;
    }
    if (startsWith(outcome.why, kLoadProblem)) {
        return Failure{
            kExitPluginUnloadable,
            "cannot load plug-in: " + conformance::escaped(outcome.why.substr(sizeof kLoadProblem - 1))};
    }
    if (startsWith(outcome.why, kExportProblem)) {
        return Failure{kExitNoAddDevice,
                       "plug-in " + path + " has no " DORVELNIX_ADD_DEVICE_SYMBOL " export"};
    }
    return Failure{kExitNoRecord,
                   "plug-in " + path + ": " DORVELNIX_ADD_DEVICE_SYMBOL " returned a null record"};
}

std::string runScenario(const std::string &path, const conformance::Scenario &scenario) {
    conformance::Plugin plugin(path);
    if (!plugin.loaded()) {
        return "cannot load the library: " + plugin.error();
    }
    conformance::ScenarioContext context{path, plugin};
    return scenario.run(context);
}

// The export scenario alone, here: it only reads the file.
std::vector<ScenarioRun> judgeExportsOnly(const std::string &path, const CheckPlan &plan) {
    std::vector<ScenarioRun> runs;
    const auto &all = conformance::scenarios();
    for (const PlannedRun &planned : plan.runs) {
        if (all[planned.scenario].loadsLibrary) {
            continue;
        }
        conformance::Plugin none;
        conformance::ScenarioContext context{path, none};
        std::string why;
        try {
            why = all[planned.scenario].run(context);
        } catch (const std::exception &) {
            // The checker's own failure: the caller reports the file as unloadable.
            return {};
        }
        runs.push_back({planned.scenario,
                        planned.repetition,
                        {why.empty() ? Ending::Passed : Ending::Failed, why, std::chrono::milliseconds{0}}});
    }
    return runs;
}

PluginCheck checkOne(const std::string &path, const CheckOptions &options, const CheckPlan &plan,
                     unsigned jobs) {
    PluginCheck result{path, std::nullopt, {}};
    if (auto missing = checkPluginFile(path)) {
        result.failure = missing;
        return result;
    }
    const conformance::LibraryExports read = conformance::readLibraryExportsFromFile(path);
    if (read.problem == conformance::ReadProblem::ToolFailed) {
        result.failure = Failure{kExitToolFailed, "cannot go on: " + read.error};
        return result;
    }
    if (auto kind = unloadableKind(path, read)) {
        if (read.format.rfind(kOwnFamily, 0) != 0) {
            result.runs = judgeExportsOnly(path, plan);
        }
        result.failure = kind;
        return result;
    }
    if (auto failure = probe(path, options.timeLimit)) {
        // What the file alone shows still helps: an addDevice that is data
        // crashes when called.
        result.runs = judgeExportsOnly(path, plan);
        result.failure = failure;
        return result;
    }
    const auto &all = conformance::scenarios();
    std::vector<IsolatedWork> works;
    for (const PlannedRun &planned : plan.runs) {
        works.push_back(scenarioWork(path, all[planned.scenario]));
    }
    const std::vector<IsolatedOutcome> outcomes = runIsolated(works, options.timeLimit, jobs);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].ending == Ending::ToolFailed) {
            result.runs.clear();
            result.failure =
                Failure{kExitToolFailed, "cannot go on: " + conformance::escaped(outcomes[i].why)};
            return result;
        }
        result.runs.push_back({plan.runs[i].scenario, plan.runs[i].repetition, outcomes[i]});
    }
    return result;
}

// --in-process: the one scenario in this process, so that a debugger sees
// the plug-in's fault where it happens.
int checkInProcess(const std::string &path, const CheckOptions &options, const CheckPlan &plan) {
    if (auto missing = checkPluginFile(path)) {
        return report(*missing);
    }
    PluginCheck result{path, std::nullopt, {}};
    for (const PlannedRun &planned : plan.runs) {
        std::string why;
        try {
            why = runScenario(path, conformance::scenarios()[planned.scenario]);
        } catch (const std::exception &failure) {
            return report(Failure{kExitToolFailed, std::string("cannot go on: ") + failure.what()});
        }
        result.runs.push_back(
            {planned.scenario,
             planned.repetition,
             {why.empty() ? Ending::Passed : Ending::Failed, why, std::chrono::milliseconds{0}}});
    }
    std::fputs(textRows(result, options.repeat, options.onlyFailed).c_str(), stdout);
    return result.exitCode();
}

int checkPlugins(const CheckOptions &check) {
    const auto &all = conformance::scenarios();
    const CheckPlan plan = planCheck(all, check.filters, check.repeat, check.seed);
    if (plan.selected.empty()) {
        return report(Failure{kExitUsage, "no scenario matches --filter (see check --list)"});
    }
    if (check.list) {
        for (const std::size_t index : plan.selected) {
            std::printf("%s\n", all[index].name.c_str());
        }
        return kExitOk;
    }
    if (check.plugins.empty()) {
        return report(Failure{kExitUsage, "check needs the plug-in to check"});
    }
    if (check.inProcess) {
        if (plan.selected.size() != 1 || check.plugins.size() != 1) {
            return report(Failure{kExitUsage, "--in-process runs one scenario of one plug-in (" +
                                                  std::to_string(plan.selected.size()) +
                                                  " match): narrow it with --filter"});
        }
        return checkInProcess(check.plugins.front(), check, plan);
    }
    const unsigned jobs = check.jobs != 0 ? check.jobs : processorCount();
    CheckReport result;
    result.seed = plan.seed;
    result.repeat = plan.repeat;
    const bool text = !check.json;
    if (text && plan.seed) {
        std::printf("order shuffled with seed %llu (--seed %llu runs it again)\n",
                    static_cast<unsigned long long>(*plan.seed), static_cast<unsigned long long>(*plan.seed));
    }
    for (const std::string &path : check.plugins) {
        if (text) {
            std::printf("checking %s: %zu scenario runs, up to %u at a time, each in a child process\n",
                        conformance::escaped(path).c_str(), plan.runs.size(), jobs);
            std::fflush(stdout);
        }
        result.plugins.push_back(checkOne(path, check, plan, jobs));
        const PluginCheck &plugin = result.plugins.back();
        if (text) {
            std::fputs(textRows(plugin, result.repeat, check.onlyFailed).c_str(), stdout);
            if (!plugin.runs.empty()) {
                std::fputs(textSummary(plugin).c_str(), stdout);
            }
        }
        if (plugin.failure) {
            report(*plugin.failure);
            if (plugin.failure->code == kExitToolFailed) {
                break;  // the checker itself cannot go on
            }
        }
    }
    if (check.json) {
        std::fputs(jsonReport(result).c_str(), stdout);
    }
    if (!check.junitPath.empty()) {
        std::ofstream junit(check.junitPath, std::ios::binary | std::ios::trunc);
        junit << junitReport(result);
        junit.close();
        if (!junit) {
            return report(Failure{kExitToolFailed, "cannot go on: cannot write " + check.junitPath});
        }
    }
    std::fflush(stdout);
    return result.exitCode();
}

}  // namespace

int isolatedWorkCommand(const std::vector<std::string> &arguments) {
    // Only what the platform's runIsolated wrote goes to the parent.
    ReportChannel parent = ReportChannel::takeStandardOutput();
    std::optional<IsolatedWork> work;
    if (arguments.size() == 2 && arguments[0] == kProbeWork) {
        work = probeWork(arguments[1]);
    } else if (arguments.size() == 3 && arguments[0] == kScenarioWork) {
        for (const conformance::Scenario &scenario : conformance::scenarios()) {
            if (scenario.name == arguments[2]) {
                work = scenarioWork(arguments[1], scenario);
            }
        }
    }
    if (!work) {
        return report(Failure{kExitUsage, "not a piece of isolated work"});
    }
    parent.send(runForReport(*work));
    return kExitOk;
}

int checkCommand(const CheckOptions &options) {
    try {
        return checkPlugins(options);
    } catch (const std::bad_alloc &) {
        return report(Failure{kExitToolFailed, "cannot go on: out of memory"});
    }
}

}  // namespace dorvelnix::host
