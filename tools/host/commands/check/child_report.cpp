/*
 * Carries a child's findings to its parent as a flat run of frames, which one side writes as
 * things happen and the other reads back from the collected bytes. Because each frame gives its
 * length, a payload may hold newlines or other control bytes. Reading stops at the first bytes
 * that do not fit and keeps what came before them. A child that dies early can so leave rows,
 * facts and a last note behind, but no end frame.
 */
#include "host/commands/check/child_report.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace dorvelnix::host {
namespace {

// A frame: its kind, its payload's length as 8 hexadecimal digits, the
// payload.
constexpr std::size_t kLengthDigits = 8;
constexpr char kNote = 'N';
constexpr char kFact = 'K';
constexpr char kPassed = 'P';
constexpr char kFailed = 'F';
constexpr char kNotObserved = 'S';
constexpr char kToolFailed = 'T';
constexpr char kDone = 'E';
// Between the parts of a payload: a name and its value, an id and its why.
constexpr char kSeparator = '\0';

// Only the first separator cuts, so a value or a why may hold more of them, while a name or an id
// must hold none. Without a separator the second part is empty.
std::pair<std::string, std::string> split(const std::string &payload) {
    const std::size_t at = payload.find(kSeparator);
    if (at == std::string::npos) {
        return {payload, {}};
    }
    return {payload.substr(0, at), payload.substr(at + 1)};
}

}  // namespace

void ChildReportWriter::frame(char kind, const std::string &payload) {
    char length[kLengthDigits + 1];
    // A passed row "a/b" goes out as P00000003a/b. The reader counts on exactly 8 digits, which
    // are enough for a payload below 4 GiB.
    std::snprintf(length, sizeof length, "%08zx", payload.size());
    send_(kind + std::string(length) + payload);
}

void ChildReportWriter::note(const std::string &where) {
    lastNote_ = where.substr(0, kLongestVerdict);
    frame(kNote, lastNote_);
}

void ChildReportWriter::fact(const std::string &name, const std::string &value) {
    frame(kFact, name + kSeparator + value.substr(0, kLongestVerdict));
}

void ChildReportWriter::row(const std::string &id, const conformance::Result &result) {
    switch (result.kind()) {
        case conformance::Result::Kind::Passed:
            frame(kPassed, id);
            return;
        case conformance::Result::Kind::Finding:
            frame(kFailed, id + kSeparator + result.words().substr(0, kLongestVerdict));
            return;
        case conformance::Result::Kind::NotObserved:
            frame(kNotObserved, id + kSeparator + result.words().substr(0, kLongestVerdict));
            return;
    }
}

void ChildReportWriter::toolFailed(const std::string &why) {
    frame(kToolFailed, why.substr(0, kLongestVerdict));
}

void ChildReportWriter::done() { frame(kDone, {}); }

ChildReport readChildReport(const std::string &bytes) {
    ChildReport report;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Nine bytes are the smallest frame, one with an empty payload. Fewer, or any byte after
        // the end frame, mark the report garbled; the frames read before stay in it.
        if (report.done || bytes.size() - at < 1 + kLengthDigits) {
            report.garbled = true;
            break;
        }
        const char kind = bytes[at];
        const std::string digits = bytes.substr(at + 1, kLengthDigits);
        char *end = nullptr;
        const unsigned long long length = std::strtoull(digits.c_str(), &end, 16);
        const std::size_t start = at + 1 + kLengthDigits;
        // The length is held against the bytes left rather than added to start, so that a huge one
        // cannot overflow the sum.
        if (end != digits.c_str() + kLengthDigits || length > bytes.size() - start) {
            report.garbled = true;
            break;
        }
        const std::string payload = bytes.substr(start, static_cast<std::size_t>(length));
        at = start + static_cast<std::size_t>(length);
        switch (kind) {
            case kNote:
                report.note = payload;
                break;
            case kFact:
                // A fact told again replaces the earlier value, so one sent for each session ends
                // as the last session begun.
                report.facts[split(payload).first] = split(payload).second;
                break;
            case kPassed:
                report.rows.push_back({payload, conformance::Result::passed()});
                break;
            case kFailed:
            case kNotObserved: {
                auto [id, why] = split(payload);
                report.rows.push_back(
                    {std::move(id), kind == kFailed ? conformance::Result::finding(std::move(why))
                                                    : conformance::Result::notObserved(std::move(why))});
                break;
            }
            case kToolFailed:
                report.toolFailure = payload;
                break;
            case kDone:
                report.done = true;
                break;
            default:
                report.garbled = true;
                // A break here would only leave the switch and go on reading.
                return report;
        }
    }
    return report;
}

}  // namespace dorvelnix::host
