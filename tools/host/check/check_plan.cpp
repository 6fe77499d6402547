#include "check/check_plan.h"

#include <random>

namespace dorvelnix::host {
namespace {

// On a mismatch the last '*' takes in one more character and matching resumes after it. With "a*c"
// and "abcbc" the star first takes "b", then c matches too early with "bc" left over, and the star
// grows until it holds "bcb". Earlier stars need no second try.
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
    // The name is used up, so what remains of the pattern may only be stars, which match nothing:
    // "read*" matches "read".
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

}  // namespace

bool nameMatches(const std::string &name, const std::vector<std::string> &patterns) {
    if (patterns.empty()) {
        return true;
    }
    for (const std::string &pattern : patterns) {
        const bool wild = pattern.find_first_of("*?") != std::string::npos;
        if (wild ? globMatches(pattern.c_str(), name.c_str()) : name.find(pattern) != std::string::npos) {
            return true;
        }
    }
    return false;
}

CheckPlan planCheck(const std::vector<conformance::Scenario> &all, const std::vector<std::string> &filters,
                    unsigned repeat, std::optional<std::uint64_t> seed) {
    CheckPlan plan;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (nameMatches(all[i].name, filters)) {
            plan.selected.push_back(i);
        }
    }
    plan.repeat = repeat == 0 ? 1 : repeat;
    if (plan.repeat > 1 && !seed) {
        seed = std::random_device{}();
    }
    plan.seed = seed;
    std::mt19937_64 random(seed.value_or(0));
    for (unsigned repetition = 1; repetition <= plan.repeat; ++repetition) {
        std::vector<PlannedRun> round;
        for (const std::size_t index : plan.selected) {
            round.push_back({index, repetition});
        }
        if (seed) {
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

}  // namespace dorvelnix::host
