#include "run_host.h"

#include <chrono>

#include "check/child_process.h"

namespace dorvelnix::host::testing {
namespace {

// Windows programs end their lines with CR LF on a pipe too; the tests
// compare lines.
std::string withPlainLines(std::string text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            plain += text[i];
        }
    }
    return plain;
}

}  // namespace

HostRun runHost(const std::vector<std::string> &arguments, std::chrono::seconds longest) {
    const ChildOutcome child = runChild(DORVELNIX_HOST_PATH, arguments, ChildLimits{longest}, true);
    HostRun run;
    run.exitCode = child.end == ChildOutcome::End::Exited ? child.exitCode : -1;
    run.out = withPlainLines(child.output);
    run.err = withPlainLines(child.errors);
    return run;
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

}  // namespace dorvelnix::host::testing
