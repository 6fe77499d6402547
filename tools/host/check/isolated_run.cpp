/*
 * Packs the result of a piece of work into one string, a letter for the ending and then the
 * reason, and reads such a string back into an outcome.
 */
#include "check/isolated_run.h"

#include <exception>
#include <new>

namespace dorvelnix::host {
namespace {

constexpr char kPassed = 'P';
constexpr char kFailed = 'F';
constexpr char kToolFailed = 'T';

}  // namespace

std::string runForReport(const IsolatedWork &work) {
    std::string message;
    try {
        const std::string why = work.run();
        message = why.empty() ? std::string(1, kPassed) : kFailed + why;
    } catch (const std::bad_alloc &) {
        message = std::string(1, kToolFailed) + "out of memory";
    } catch (const std::exception &failure) {
        // The std::string is needed: a char added to the pointer from what() would move the
        // pointer instead of joining text.
        message = kToolFailed + std::string(failure.what());
    } catch (...) {
        message = std::string(1, kToolFailed) + "an unknown failure";
    }
    // The letter counts towards the limit, so at most 65535 bytes of a reason remain.
    return message.substr(0, kLongestReport);
}

std::optional<IsolatedOutcome> outcomeOfReport(const std::string &report, std::chrono::milliseconds took) {
    if (report.empty() || (report[0] != kPassed && report[0] != kFailed && report[0] != kToolFailed)) {
        return std::nullopt;
    }
    // A pass is the single letter, so "P" with more bytes after it did not come from runForReport.
    if (report[0] == kPassed && report.size() != 1) {
        return IsolatedOutcome{Ending::Crashed, "wrote into the report of its result", took};
    }
    const Ending ending = report[0] == kPassed   ? Ending::Passed
                          : report[0] == kFailed ? Ending::Failed
                                                 : Ending::ToolFailed;
    return IsolatedOutcome{ending, report.substr(1), took};
}

}  // namespace dorvelnix::host
