// A host that drives a plug-in under observation, as check's observing
// child does (observers/observed_session.h), and reports one line per
// verdict on its standard output:
//   <id> TAB passed|failed|not-observed TAB <detail>
//
//   observed_host [--reveal] [--cycles N] LIBRARY

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conformance/observers/observed_session.h"
#include "host/process/child_process.h"

int main(int argc, char **argv) {
    using namespace dorvelnix::observers;
    ObservedLibrary library;
    int cycles = kSessionCycles;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reveal") == 0) {
            library.revealEntry = true;
        } else if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
            cycles = std::atoi(argv[++i]);
        } else {
            library.path = argv[i];
        }
    }
    if (library.path.empty()) {
        std::fprintf(stderr, "usage: observed_host [--reveal] [--cycles N] LIBRARY\n");
        return 2;
    }
    // Whatever this program prints goes to the observation's capture until
    // the session ends.
    auto report = dorvelnix::host::ReportChannel::takeStandardOutput();
    const SessionOutcome outcome = observeSession(std::move(library), cycles);
    if (!outcome.failure.empty()) {
        std::fprintf(stderr, "%s\n", outcome.failure.c_str());
        return 3;
    }
    std::string lines;
    for (const Verdict &verdict : outcome.verdicts) {
        lines += std::string(verdict.id) + "\t" + dorvelnix::conformance::resultName(verdict.result.kind()) +
                 "\t" + verdict.result.words() + "\n";
    }
    report.send(lines);
    return 0;
}
