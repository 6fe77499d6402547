// What judging one thing came to, alike for a scenario, an observer and the
// checking child that reports them: it passed; a finding, whose words say
// what was done and what went wrong; or not observed, whose reason says why
// this build or platform cannot watch it. Text that came from a plug-in or
// its file is escaped where it is put into the words.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace dorvelnix::conformance {

class Result {
public:
    enum class Kind : std::uint8_t { Passed, Finding, NotObserved };

    static Result passed() { return Result(Kind::Passed, {}); }
    static Result finding(std::string words) { return Result(Kind::Finding, std::move(words)); }
    static Result notObserved(std::string reason) { return Result(Kind::NotObserved, std::move(reason)); }
    // A finding with `words`, or a pass when there are none: for the checks
    // that gather what went wrong as text, line by line.
    static Result findingIf(std::string words) {
        return words.empty() ? passed() : finding(std::move(words));
    }

    Kind kind() const { return kind_; }
    bool isPassed() const { return kind_ == Kind::Passed; }
    bool isFinding() const { return kind_ == Kind::Finding; }
    bool isNotObserved() const { return kind_ == Kind::NotObserved; }
    // A finding's words or why it was not observed; empty for a pass.
    const std::string &words() const { return words_; }

    bool operator==(const Result &other) const { return kind_ == other.kind_ && words_ == other.words_; }
    bool operator!=(const Result &other) const { return !(*this == other); }

private:
    Result(Kind kind, std::string words) : kind_(kind), words_(std::move(words)) {}

    Kind kind_;
    std::string words_;
};

// "passed", "failed", "not-observed": as reports and test hosts name them.
inline const char *resultName(Result::Kind kind) {
    switch (kind) {
        case Result::Kind::Passed:
            return "passed";
        case Result::Kind::Finding:
            return "failed";
        case Result::Kind::NotObserved:
            return "not-observed";
    }
    return "?";
}

}  // namespace dorvelnix::conformance
