/*
 * Runs one piece of a check's work on a plug-in inside a child process and tells the parent about
 * it in frames. isolatedWorkCommand takes over the report channel and hands the arguments to
 * runWork, which reads them in full before it touches the plug-in and then starts that one kind of
 * work. Notes go out ahead of the steps, so that a crash, which leaves the child no chance to
 * report, can still be placed. An exception is turned into a finding for each row of the work, and
 * the end frame follows unless the child died.
 */
#include "host/commands/check/child_side.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "conformance/long_life/long_life.h"
#include "conformance/observers/allocation_failures.h"
#include "conformance/observers/moving_clock.h"
#include "conformance/observers/observed_session.h"
#include "conformance/observers/stack_use.h"
#include "conformance/plugin/plugin.h"
#include "conformance/scenarios/scenarios.h"
#include "conformance/sessions/phase.h"
#include "conformance/sessions/script.h"
#include "conformance/sessions/shrink.h"
#include "conformance/text/escape.h"
#include "host/commands/check/check_rows.h"
#include "host/commands/cli/option_kinds.h"
#include "host/commands/cli/report.h"
#include "host/loader/host_device.h"
#include "host/loader/load_failure.h"
#include "host/process/child_process.h"

namespace dorvelnix::host {
namespace {

using conformance::Result;

// "\nduring: WHERE", the last place the work told, as a crash's verdict
// ends; empty before it told one.
std::string during(const ChildReportWriter &report) {
    return report.lastNote().empty() ? std::string() : "\nduring: " + report.lastNote();
}

// The longest device type that is reported; a longer one is cut.
constexpr std::size_t kLongestDeviceType = 64;

constexpr char kOutOfMemory[] =
    "the child ran out of memory: the plug-in may have taken it (each child may use what --memory-limit "
    "gives)";

// Watched as the observing child watches a plug-in, though nothing it sees
// is reported here: the blocks it allocates get spare bytes, so that a
// record too small for its block does not take the probe down with it and
// check reaches the row that says so (record/size).
void probe(const std::string &path, ChildReportWriter &report) {
    observers::Observation observation({path});
    report.note("loading the library");
    // Declared outside the lambda so that the library stays loaded for the calls below, and after
    // the observation so that it is destroyed while the observation still stands.
    conformance::Plugin plugin;
    observation.load([&] { plugin = conformance::Plugin(path); });
    if (!plugin.loaded()) {
        report.row(kProbeRow, Result::finding(kLoadProblem + loadFailure(path, plugin)));
        return;
    }
    const DorvelnixAddDevice addDevice = plugin.addDevice();
    if (addDevice == nullptr) {
        report.row(kProbeRow, Result::finding(kExportProblem));
        return;
    }
    report.note("in " DORVELNIX_ADD_DEVICE_SYMBOL);
    DeviceRecord *record = observation.addDevice(addDevice);
    if (record == nullptr) {
        report.row(kProbeRow, Result::finding(kNullRecord));
        return;
    }
    // Sent before the record is used, so that a crash in getDeviceType still leaves the parent
    // knowing that a record came back.
    report.fact(kRecordFact, "");
    report.note("in getDeviceType");
    // A null member is not called; the probe then passes without a device type, as it does when
    // the call returns null.
    const char *type = record->getDeviceType != nullptr
                           ? observation.call("getDeviceType", [&] { return record->getDeviceType(); })
                           : nullptr;
    if (type != nullptr) {
        // Reads at most 65 bytes, one past the longest type, so that a missing terminator does not
        // lead on through memory and a type of exactly 64 bytes can be told from a longer one.
        report.fact(kDeviceTypeFact, std::string(type, strnlen(type, kLongestDeviceType + 1)));
    }
    report.row(kProbeRow, Result::passed());
}

void scenario(const std::string &path, const conformance::Scenario &scenario, ChildReportWriter &report) {
    report.note("loading the library");
    conformance::Plugin plugin(path);
    if (!plugin.loaded()) {
        report.row(scenario.id, Result::finding(loadFailure(path, plugin)));
        return;
    }
    conformance::ScenarioContext context{path, plugin};
    context.progress = [&report](const std::string &where) { report.note(where); };
    report.row(scenario.id, scenario.run(context));
}

struct GeneratedPart {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint64_t seed = 0;
    std::chrono::milliseconds hangLimit{0};
    std::string row;

    const std::string &rowId() const { return row; }
};

// "FIRST COUNT [ROW] SEED HANG-LIMIT-MS", as check/check_rows.cpp writes
// them.
std::optional<GeneratedPart> generatedPart(const std::vector<std::string> &arguments) {
    // Fits a 32-bit long. With first and count both at this bound the last session is
    // 3,999,999,999, which still fits a 32-bit index.
    constexpr long kMost = 2'000'000'000;
    // The seed and the limit are counted from the end because the optional row sits before them:
    // they are at 4 and 5 of six arguments, at 5 and 6 of seven. Arguments 0 and 1 are the kind of
    // work and the path; the caller must have checked the number of arguments.
    const std::size_t last = arguments.size() - 1;
    const auto first = wholeNumber(arguments[2], 0, kMost);
    const auto count = wholeNumber(arguments[3], 1, kMost);
    const auto seed = unsignedNumber(arguments[last - 1]);
    const auto hangLimit = wholeNumber(arguments[last], 1, kMost);
    if (!first || !count || !seed || !hangLimit) {
        return std::nullopt;
    }
    GeneratedPart part{static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*count), *seed,
                       std::chrono::milliseconds(*hangLimit), arguments.size() == 7 ? arguments[4] : ""};
    // Has to give the id that generatedRow in check_rows.cpp builds, or the verdict would come
    // under a name the table does not hold.
    if (part.row.empty()) {
        part.row = "generated/sessions-" + std::to_string(part.first) + "-" +
                   std::to_string(part.first + part.count - 1);
    }
    return part;
}

// Sessions of the generated phase, the first that fails shrunk and
// described; a crash is placed in the session it happened in.
void generatedSessions(const std::string &path, const GeneratedPart &part, ChildReportWriter &report) {
    sessions::PhaseSettings settings;
    settings.seed = part.seed;
    settings.firstSession = part.first;
    settings.sessions = part.count;
    settings.run.hangLimit = part.hangLimit;
    // Called ahead of each session. As the reader keeps the last value of the fact and the last
    // note, a crash in session 300 leaves 300 as the session told.
    settings.beforeSession = [&](std::uint32_t index) {
        report.fact(kSessionFact, std::to_string(index));
        report.note("session " + std::to_string(index) + " of seed " + std::to_string(part.seed));
    };
    const sessions::PhaseResult result = sessions::runGeneratedPhase(path, settings);
    if (!result.loadError.empty()) {
        report.row(part.rowId(),
                   Result::finding("cannot load the library: " + conformance::escaped(result.loadError)));
    } else if (result.failure) {
        if (result.failure->comparison == model::Comparison::Hang) {
            report.fact(kHangFact, "");
        }
        report.row(part.rowId(), Result::finding(result.failure->report));
    } else {
        report.row(part.rowId(), Result::passed());
    }
}

// One step of a shrinking that is spread over many children. A candidate may end the process, so a
// child runs one at most, and answers holds how the runs so far went, one character each: '1' for
// the same ending, '0' for another.
struct ShrinkStep {
    std::uint32_t index = 0;
    std::uint64_t seed = 0;
    std::chrono::milliseconds hangLimit{0};
    std::uint32_t attempts = 0;
    std::string answers;
};

// "INDEX SEED HANG-LIMIT-MS ATTEMPTS -ANSWERS", as check/crash_shrink.cpp
// writes them.
std::optional<ShrinkStep> shrinkStep(const std::vector<std::string> &arguments) {
    constexpr long kMost = 2'000'000'000;
    const auto index = wholeNumber(arguments[2], 0, kMost);
    const auto seed = unsignedNumber(arguments[3]);
    const auto hangLimit = wholeNumber(arguments[4], 1, kMost);
    const auto attempts = wholeNumber(arguments[5], 0, 100'000);
    const std::string &answers = arguments[6];
    // The leading dash keeps the argument from being empty while no run has been answered: "-" is
    // the first step and "-101" the fourth.
    if (!index || !seed || !hangLimit || !attempts || answers.empty() || answers[0] != '-' ||
        answers.find_first_not_of("01", 1) != std::string::npos) {
        return std::nullopt;
    }
    return ShrinkStep{static_cast<std::uint32_t>(*index), *seed, std::chrono::milliseconds(*hangLimit),
                      static_cast<std::uint32_t>(*attempts), answers.substr(1)};
}

// Thrown once the candidate of this step has run: the shrinking goes on in
// the next child.
struct CandidateRun {};

// The run of one candidate, or the smallest session once every answer is in.
void shrinkSession(const std::string &path, const ShrinkStep &step, ChildReportWriter &report) {
    // Each child starts over from the generated session and replays the answers, so generating and
    // shrinking must come to the same candidates for the same seed, index, attempts and answers.
    // Otherwise an answer would be given to another candidate than the one it was found for.
    const model::Session generated = sessions::generate(step.seed, step.index);
    // Any one comparison stands for "ended the child the same way".
    constexpr model::Comparison kSameEnding = model::Comparison::Hang;
    std::size_t asked = 0;
    // Runs a candidate for real, reports how it went and leaves by throwing. A candidate that
    // crashes the child sends no row, only the note that says which run it was.
    const auto run = [&](const model::Session &candidate) {
        report.note("session " + std::to_string(step.index) + " of seed " + std::to_string(step.seed) +
                    ", shrinking: run " + std::to_string(asked + 1));
        sessions::RunSettings settings;
        settings.hangLimit = step.hangLimit;
        const std::optional<sessions::Mismatch> mismatch = sessions::runSession(path, candidate, settings);
        report.row(kShrinkRow, !mismatch ? Result::passed()
                                         : Result::finding(mismatch->comparison == model::Comparison::Hang
                                                               ? kShrinkHung
                                                               : kShrinkOtherFailure));
        // Passes through sessions::shrink and is caught below, where nothing is left to do because
        // the row is sent. Let out of this function, it would reach the last handler in runWork
        // and be reported as an exception from the plug-in.
        throw CandidateRun{};
    };
    const sessions::SessionVerdict verdict =
        [&](const model::Session &candidate) -> std::optional<model::Comparison> {
        // With the answers 101 the first two candidates get '0' and '1' and the third is run. As
        // run throws, the index below never passes the end.
        if (asked == step.answers.size()) {
            run(candidate);
        }
        return step.answers[asked++] == '1' ? std::optional(kSameEnding) : std::nullopt;
    };
    try {
        if (step.answers.empty()) {
            run(generated);
        }
        ++asked;  // the session as generated
        const sessions::ShrinkOutcome shrunk =
            sessions::shrink(generated, kSameEnding, verdict, step.attempts);
        // Reached only when the shrinking ends within the answers given. The fact tells this
        // passed row from that of a candidate that ran without a mismatch.
        report.fact(kShrunkFact, "shrunk from " + std::to_string(generated.actions.size()) + " actions to " +
                                     std::to_string(shrunk.session.actions.size()) + "\n" +
                                     sessions::describeSession(shrunk.session));
        report.row(kShrinkRow, Result::passed());
    } catch (const CandidateRun &) {
    }
}

// The observers' rows, from one session that loads, uses and unloads the
// plug-in under observation.
void observe(const std::string &path, ChildReportWriter &report) {
    const observers::SessionOutcome outcome = observers::observeSession(
        {path}, observers::kSessionCycles, [&report](const std::string &where) { report.note(where); });
    // A failure of the session itself overrides the verdicts it gave, so that each row reports
    // that same failure.
    const std::string unusable =
        outcome.failure.empty() ? std::string() : conformance::escaped(outcome.failure);
    for (const observers::Verdict &verdict : outcome.verdicts) {
        report.row(verdict.id, unusable.empty() ? verdict.result : Result::finding(unusable));
    }
}

struct LongLifeRun {
    long_life::Counts counts;
    std::uint64_t seed = 0;
};

// "SCALE SEED", as check/check_rows.cpp writes them.
std::optional<LongLifeRun> longLifeRun(const std::vector<std::string> &arguments) {
    const auto seed = unsignedNumber(arguments[3]);
    if (!seed || (arguments[2] != kDefaultScale && arguments[2] != kLongScale)) {
        return std::nullopt;
    }
    return LongLifeRun{arguments[2] == kLongScale ? long_life::kLongCounts : long_life::kDefaultCounts,
                       *seed};
}

}  // namespace

bool runWork(const std::vector<std::string> &arguments, ChildReportWriter &report) {
    // These are filled while the arguments are read and then tell the second half which work to
    // run. Until that is settled nothing is loaded and no frame is sent, so a return of false
    // leaves the parent with an empty report.
    const conformance::Scenario *chosen = nullptr;
    std::optional<GeneratedPart> part;
    std::optional<ShrinkStep> step;
    std::optional<LongLifeRun> longLife;
    // The rows this work gives.
    std::vector<std::string> rows = {kProbeRow};
    if (arguments.size() == 3 && arguments[0] == kScenarioWork) {
        chosen = fixedScenario(arguments[2]);
        if (chosen == nullptr) {
            return false;
        }
        rows = {chosen->id};
    } else if ((arguments.size() == 6 || arguments.size() == 7) && arguments[0] == kGeneratedWork) {
        part = generatedPart(arguments);
        if (!part) {
            return false;
        }
        rows = {part->rowId()};
    } else if (arguments.size() == 7 && arguments[0] == kShrinkWork) {
        step = shrinkStep(arguments);
        if (!step) {
            return false;
        }
        rows = {kShrinkRow};
    } else if (arguments.size() == 2 && arguments[0] == kObserveWork) {
        rows.clear();
        for (const observers::RowInfo &observed : observers::kRows) {
            rows.push_back(observed.id);
        }
    } else if (arguments.size() == 2 && arguments[0] == kStackWork) {
        rows = {kStackRow};
    } else if (arguments.size() == 2 && arguments[0] == kAllocationWork) {
        rows = {observers::kAllocationFailureRow};
    } else if (arguments.size() == 4 && arguments[0] == kLongLifeWork) {
        longLife = longLifeRun(arguments);
        if (!longLife) {
            return false;
        }
        rows = {long_life::kRow};
    } else if (arguments.size() == 2 && arguments[0] == kClockWork) {
        rows.clear();
        for (const observers::TimeRowInfo &timed : observers::kTimeRows) {
            rows.push_back(timed.id);
        }
    } else if (arguments.size() != 2 || arguments[0] != kProbeWork) {
        // Refuses an unknown kind as well as a known one with the wrong number of arguments. The
        // size is tested first, so an empty list is refused too.
        return false;
    }
    // Loaded as a file, never as a name the loader searches for.
    const std::string file = asFilePath(arguments[1]);
    try {
        if (chosen != nullptr) {
            scenario(file, *chosen, report);
        } else if (part) {
            generatedSessions(file, *part, report);
        } else if (step) {
            shrinkSession(file, *step, report);
        } else if (arguments[0] == kObserveWork) {
            observe(file, report);
        } else if (arguments[0] == kStackWork) {
            report.row(kStackRow, Result::findingIf(observers::stack::judgeStack(
                                      file, [&report](const std::string &where) { report.note(where); })));
        } else if (longLife) {
            report.row(long_life::kRow,
                       long_life::judgeLongLife(file, longLife->counts, longLife->seed,
                                                [&report](const std::string &where) { report.note(where); }));
        } else if (arguments[0] == kAllocationWork) {
            report.row(observers::kAllocationFailureRow,
                       observers::judgeAllocationFailures(
                           file, [&report](const std::string &where) { report.note(where); }));
        } else if (arguments[0] == kClockWork) {
            for (const observers::TimeVerdict &verdict :
                 observers::judgeTime(file, [&report](const std::string &where) { report.note(where); })) {
                report.row(verdict.id, verdict.result);
            }
        } else {
            probe(file, report);
        }
    } catch (const std::bad_alloc &) {
        // Under the memory limit this is the plug-in's doing, not the tool's.
        for (const std::string &row : rows) {
            // The handlers go through the list made above because an exception can come before any
            // row was reported. This one stands first because bad_alloc is itself a
            // std::exception.
            report.row(row, Result::finding(kOutOfMemory));
        }
    } catch (const std::exception &failure) {
        // Nothing of the child's own throws while it runs the plug-in: an
        // exception here came out of the plug-in, which ends a C host.
        for (const std::string &row : rows) {
            // The text of the exception may come from the plug-in, so it is escaped; the last note
            // says which step it came out of.
            report.row(row, Result::finding(std::string(kExceptionOut) + " (\"" +
                                            conformance::escaped(failure.what()) + "\")" + during(report)));
        }
    } catch (...) {
        for (const std::string &row : rows) {
            report.row(row, Result::finding(kExceptionOut + during(report)));
        }
    }
    // Sent after a caught exception too, since the rows then have their verdicts. A report without
    // it comes from a child that ended midway.
    report.done();
    return true;
}

int isolatedWorkCommand(const std::vector<std::string> &arguments) {
    endAtOnceOnCrash();
    // Only the frames of the report go to the parent.
    ReportChannel parent = ReportChannel::takeStandardOutput();
    ChildReportWriter told([&parent](const std::string &frame) { parent.send(frame); });
    if (!runWork(arguments, told)) {
        return report(Failure{kExitUsage, "not a piece of isolated work"});
    }
    // A failed row still ends in this code: verdicts travel in the report, and the exit code only
    // says that the work was understood and carried out.
    return kExitOk;
}

}  // namespace dorvelnix::host
