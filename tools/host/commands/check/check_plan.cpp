#include "host/commands/check/check_plan.h"

#include <random>
#include <sstream>

#include "conformance/text/escape.h"
#include "host/support/input_file.h"
#include "host/support/text_encoding.h"

namespace dorvelnix::host {
namespace {

// A list of expected failures names each of a few hundred rows at most once.
constexpr std::size_t kLargestExpectedFailures = std::size_t{1} << 20;

bool globMatches(const char *pattern, const char *name) {
    // Iterative match with one backtrack point per '*'.
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

bool isRowId(const std::string &pattern, const std::vector<CheckRow> &rows) {
    for (const CheckRow &row : rows) {
        if (row.id == pattern) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool idChosen(const std::string &id, const std::vector<std::string> &patterns,
              const std::vector<CheckRow> &rows) {
    for (const std::string &pattern : patterns) {
        if (isRowId(pattern, rows)) {
            if (pattern == id) {
                return true;
            }
            continue;
        }
        const bool wild = pattern.find_first_of("*?") != std::string::npos;
        if (wild ? globMatches(pattern.c_str(), id.c_str()) : id.find(pattern) != std::string::npos) {
            return true;
        }
    }
    return false;
}

CheckPlan planCheck(std::vector<CheckRow> rows, const std::vector<std::string> &filters,
                    const std::vector<std::string> &excludes, unsigned repeat,
                    std::optional<std::uint64_t> seed) {
    CheckPlan plan;
    bool seeded = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if ((filters.empty() || idChosen(rows[i].id, filters, rows)) &&
            !idChosen(rows[i].id, excludes, rows)) {
            plan.selected.push_back(i);
            seeded = seeded || rows[i].seeded;
        }
    }
    plan.rows = std::move(rows);
    plan.repeat = repeat == 0 ? 1 : repeat;
    plan.shuffled = plan.repeat > 1;
    if ((plan.shuffled || seeded) && !seed) {
        seed = std::random_device{}();
    }
    plan.seed = seed;
    std::mt19937_64 random(seed.value_or(0));
    for (unsigned repetition = 1; repetition <= plan.repeat; ++repetition) {
        std::vector<PlannedRun> round;
        for (const std::size_t index : plan.selected) {
            round.push_back({index, repetition});
        }
        if (plan.shuffled) {
            // Fisher-Yates with the engine's raw output: the standard
            // distributions differ between libraries, this does not.
            for (std::size_t i = round.size(); i > 1; --i) {
                std::swap(round[i - 1], round[static_cast<std::size_t>(random() % i)]);
            }
        }
        plan.runs.insert(plan.runs.end(), round.begin(), round.end());
    }
    return plan;
}

std::optional<Failure> readExpectedFailures(const std::string &file, const std::vector<CheckRow> &rows,
                                            ExpectedFailures &expected) {
    expected.file = file;
    std::string why;
    // By its wide name on Windows: any folder name works.
    const std::optional<std::string> bytes = readInputFile(file, kLargestExpectedFailures, why);
    const std::optional<std::string> text = bytes ? textAsUtf8(*bytes, why) : std::nullopt;
    if (!text) {
        return Failure{kExitUsage,
                       "cannot read --expect-fail " + conformance::escapedControls(file) + ": " + why};
    }
    std::istringstream in(*text);
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        const std::size_t idEnd = line.find_first_of(" \t", start);
        const std::string id = line.substr(start, idEnd - start);
        const std::size_t reasonStart =
            idEnd == std::string::npos ? idEnd : line.find_first_not_of(" \t", idEnd);
        // FILE:LINE:COLUMN, the column the fault is at, counted from 1.
        const auto where = [&](std::size_t at) {
            return conformance::escapedControls(file) + ":" + std::to_string(number) + ":" +
                   std::to_string(at + 1) + ": ";
        };
        const std::string shown = conformance::escaped(id);
        if (!isRowId(id, rows)) {
            return Failure{kExitUsage, where(start) + "no row has the id '" + shown + "' (see check --list)"};
        }
        if (reasonStart == std::string::npos) {
            return Failure{kExitUsage, where(idEnd == std::string::npos ? line.size() : idEnd) + shown +
                                           " needs a reason after it"};
        }
        if (!expected.reasons.emplace(id, line.substr(reasonStart)).second) {
            return Failure{kExitUsage, where(start) + shown + " is listed twice"};
        }
    }
    return std::nullopt;
}

}  // namespace dorvelnix::host
