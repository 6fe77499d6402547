// What a child tells its parent about its piece of work, in frames on its
// report channel: notes of where it is (so that a crash or a hang is placed
// in the step it happened in), facts (the device type a plug-in gave), a
// verdict for each row it judged, and its end. Any bytes that are no frame
// mean the report was written into.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "conformance/result/result.h"

namespace dorvelnix::host {

// A verdict's text is cut at this many bytes.
constexpr std::size_t kLongestVerdict = 64 * 1024;

class ChildReportWriter {
public:
    // `send` takes each frame's bytes as they come.
    explicit ChildReportWriter(std::function<void(const std::string &)> send) : send_(std::move(send)) {}

    // Where the work is now: "step 2 of 3, ...: readPin(...)".
    void note(const std::string &where);
    void fact(const std::string &name, const std::string &value);
    // The verdict of row `id`; its words are cut at kLongestVerdict.
    void row(const std::string &id, const conformance::Result &result);
    // The checker itself could not go on (no memory, an unreadable file).
    void toolFailed(const std::string &why);
    void done();
    // The last note, for a verdict that says where it came: empty before one.
    const std::string &lastNote() const { return lastNote_; }

private:
    void frame(char kind, const std::string &payload);
    std::function<void(const std::string &)> send_;
    std::string lastNote_;
};

struct ChildRow {
    std::string id;
    conformance::Result result;
};

struct ChildReport {
    std::vector<ChildRow> rows;  // in the order told
    std::map<std::string, std::string> facts;
    std::string note;  // the last one
    std::optional<std::string> toolFailure;
    bool done = false;
    bool garbled = false;  // bytes that are no frame, or a frame cut short
};

ChildReport readChildReport(const std::string &bytes);

}  // namespace dorvelnix::host
