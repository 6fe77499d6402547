#include "check/child_side.h"

#include <optional>

#include "check/child_process.h"
#include "check/isolated_run.h"
#include "check/probe.h"
#include "check/runner.h"
#include "cli/report.h"
#include "scenarios/scenarios.h"

namespace dorvelnix::host {

int isolatedWorkCommand(const std::vector<std::string> &arguments) {
    endAtOnceOnCrash();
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

}  // namespace dorvelnix::host
