/*
 * Generates sessions one after another and runs each through a single shared runner until the
 * count or time is used up, the library fails to load, or a session differs from the model. A
 * differing session is shrunk by running smaller candidates through the same runner, then run once
 * more so that the reported mismatch belongs to the reported session. The runner may become
 * unusable during any run, so that is asked again before each further one.
 */
#include "conformance/sessions/phase.h"

#include "conformance/sessions/report.h"
#include "conformance/sessions/shrink.h"

namespace dorvelnix::sessions {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PhaseResult runGeneratedPhase(const std::string &libraryPath, const PhaseSettings &settings) {
    PhaseResult result;
    SessionRunner runner(libraryPath, settings.run);
    const Clock::time_point start = Clock::now();
    for (std::uint32_t i = 0; i < settings.sessions; ++i) {
        // The i > 0 test lets the first session run however small the budget is.
        if (settings.budget.count() > 0 && i > 0 && Clock::now() - start >= settings.budget) {
            break;
        }
        const std::uint32_t index = settings.firstSession + i;
        if (settings.beforeSession) {
            settings.beforeSession(index);
        }
        const model::Session session = generate(settings.seed, index, settings.generator);
        const RunOutcome outcome = runner.run(session);
        // Counted before the outcome is looked at, so the total includes a session that failed or
        // could not load.
        ++result.sessionsRun;
        if (!outcome.loadError.empty()) {
            result.loadError = outcome.loadError;
            return result;
        }
        if (!outcome.mismatch) {
            continue;
        }
        PhaseFailure failure;
        failure.session = index;
        failure.comparison = outcome.mismatch->comparison;
        failure.generated = session;
        // The unshrunk session and its mismatch stand in until a smaller one is confirmed, so the
        // report is complete even when shrinking is skipped.
        failure.shrunk = session;
        failure.mismatch = *outcome.mismatch;
        // A hang leaves a thread inside the plug-in: nothing more can run.
        if (failure.comparison != model::Comparison::Hang && runner.usable()) {
            const SessionVerdict verdict =
                [&](const model::Session &candidate) -> std::optional<model::Comparison> {
                // An unusable runner gives the same answer as a passing candidate, so the shrinker
                // gets no failure from it.
                if (!runner.usable()) {
                    return std::nullopt;
                }
                const RunOutcome again = runner.run(candidate);
                if (!again.mismatch) {
                    return std::nullopt;
                }
                return again.mismatch->comparison;
            };
            const ShrinkOutcome shrunk =
                shrink(session, failure.comparison, verdict, settings.shrinkAttempts);
            failure.shrinkAttempts = shrunk.attempts;
            if (runner.usable()) {
                const RunOutcome last = runner.run(shrunk.session);
                // A smaller session is accepted when it fails with the same comparison again;
                // otherwise session and mismatch both stay as generated and still match each
                // other.
                if (last.mismatch && last.mismatch->comparison == failure.comparison) {
                    failure.shrunk = shrunk.session;
                    failure.mismatch = *last.mismatch;
                }
            }
        }
        failure.report = describeDifference(failure.shrunk, failure.mismatch) + "during: session " +
                         std::to_string(index) + " of seed " + std::to_string(settings.seed) +
                         ", shrunk from " + std::to_string(session.actions.size()) + " actions to " +
                         std::to_string(failure.shrunk.actions.size()) + "\n" +
                         describeScript(failure.shrunk);
        result.failure = std::move(failure);
        return result;
    }
    return result;
}

std::optional<Mismatch> runSession(const std::string &libraryPath, const model::Session &session,
                                   const RunSettings &settings) {
    SessionRunner runner(libraryPath, settings);
    RunOutcome outcome = runner.run(session);
    if (!outcome.loadError.empty()) {
        // A load failure is returned as a mismatch with just its detail filled in, since an empty
        // result would mean that the plug-in passed.
        Mismatch failure;
        failure.detail = outcome.loadError;
        return failure;
    }
    return outcome.mismatch;
}

std::string reproduceArguments(std::uint64_t seed, std::uint32_t index) {
    return "--seed " + std::to_string(seed) + " --session " + std::to_string(index);
}

}  // namespace dorvelnix::sessions
