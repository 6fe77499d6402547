// The likely cause of a plug-in's failures: when most of its failed rows
// fail the same way (every row crashes in readPin, every whole entry writes
// the same wrong byte), one line says so before the rows, so that a person
// looks at that one fault first rather than at thirty reports of it.
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "conformance/text/escape.h"
#include "host/commands/check/check_report.h"
#include "host/commands/check/report_parts.h"

namespace dorvelnix::host {
namespace {

// A likely cause takes at least this many rows that fail alike, and more
// than half of the rows that failed.
constexpr std::size_t kFewestAlike = 3;

// What tells two reports of one fault apart and says nothing of the fault:
// where in a trace it came, how often, how many processes were left.
const std::vector<std::pair<std::regex, std::string>> &incidentals() {
    static const std::vector<std::pair<std::regex, std::string>> all = {
        {std::regex("port call [0-9]+ "), "port call N "},
        {std::regex(" \\([0-9]+ times\\)"), ""},
        {std::regex("it left (a|[0-9]+) process(es)? behind"), "it left processes behind"},
        {std::regex("after [0-9]+ calls?"), "after N calls"},
    };
    return all;
}

// The operation a crash, a hang, an exit or an exception came in, as the
// report's "during:" line names it first; empty when it names none.
std::string operationIn(const std::vector<std::string> &lines) {
    static const std::regex operation(
        "\\b(addDevice|getDeviceType|readPin|beginEntryMode1|beginEntryMode2|readKey|endEntry|loading|"
        "unloading)\\b");
    for (const std::string &line : lines) {
        if (line.rfind("during: ", 0) != 0) {
            continue;
        }
        std::smatch found;
        if (std::regex_search(line, found, operation)) {
            return found.str(1);
        }
    }
    return {};
}

// A failure as its likely cause shows it: its verdict line and the
// operation it came in, where the report names one.
std::string shownFault(const RowRun &run) {
    const std::vector<std::string> lines = linesOf(run.outcome.why);
    const std::string operation = operationIn(lines);
    return lines.front() + (operation.empty() ? "" : " in " + operation);
}

// The same with what is incidental to its fault made alike.
std::string faultOf(const RowRun &run) {
    std::string fault = shownFault(run);
    for (const auto &[incidental, alike] : incidentals()) {
        fault = std::regex_replace(fault, incidental, alike);
    }
    return fault;
}

}  // namespace

std::optional<std::string> likelyCause(const CheckReport &report, const PluginCheck &plugin) {
    // A plug-in not checked at all has its failure's one line already.
    if (plugin.failure && plugin.runs.empty()) {
        return std::nullopt;
    }
    if (plugin.failure && plugin.runs.size() < plugin.planned) {
        return conformance::escapedControls(plugin.failure->message) + "; " +
               std::to_string(plugin.planned - plugin.runs.size()) + " rows were not run";
    }
    // Each fault, with the runs that show it in the order they ran.
    std::map<std::string, std::vector<const RowRun *>> faults;
    std::size_t failed = 0;
    for (const RowRun &run : plugin.runs) {
        if (report.verdict(run) != Ending::Failed) {
            continue;
        }
        ++failed;
        faults[faultOf(run)].push_back(&run);
    }
    const std::vector<const RowRun *> *most = nullptr;
    for (const auto &[fault, runs] : faults) {
        if (!fault.empty() && (most == nullptr || runs.size() > most->size())) {
            most = &runs;
        }
    }
    if (most == nullptr || most->size() < kFewestAlike || most->size() * 2 <= failed) {
        return std::nullopt;
    }
    const RowRun &first = *most->front();
    return std::to_string(most->size()) + " of the " + std::to_string(failed) +
           " failed rows fail the same way, " + runName(report, first) + " first: " + shownFault(first);
}

}  // namespace dorvelnix::host
