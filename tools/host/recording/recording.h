// --record FILE: a session written as JSON lines while it happens, so that
// it can be read, compared in CI and played back (simulate --replay).
//
// The first line says what the file is:
//   {"recording": "dorvelnix-host", "version": 1, "side": "host", "entry": "masked"}
// "side" is "host" for read-pin and step (each port operation the plug-in
// made, with its result) and "pad" for simulate (what the simulated pad
// received, sent and did). Every further line is one operation or event:
//   {"t": 0.250311, "op": "read", "dir": "from-pad", "count": 1, "timeout": 60, "result": 1, "bytes": "**"}
// "t" is the time since the recording began, in seconds to the
// microsecond; "dir" is "to-pad" or "from-pad"; "bytes" are hexadecimal,
// one pair a byte with a space between, every entry character "**" unless
// the person asked for the entry with --reveal. A masked recording holds no
// entry character in any form.
//
// The file (support/output_file.h) is a new one that takes the name when the
// session starts, replacing an old recording at once, never through a link;
// it is the owner's alone when it may hold a revealed entry. Every line is
// written whole as it happens, so a session cut short, even by a crash or
// SIGKILL, leaves every line before.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/line/shown_bytes.h"
#include "host/support/json_text.h"
#include "host/support/output_file.h"
#include "host/support/secret.h"

namespace dorvelnix::host {

// Who recorded: the host's port operations, or the simulated pad.
enum class RecordingSide { Host, Pad };

// The names a recording uses.
namespace recorded {
constexpr char kFormat[] = "dorvelnix-host";
// A trace of dorvelnix-layer: a host's calls in the field, its port lines
// those of a host-side recording among lines of its own (the device
// operations, findings), which a replay passes over.
constexpr char kLayerFormat[] = "dorvelnix-layer";
constexpr int kVersion = 1;
constexpr char kToPad[] = "to-pad";
constexpr char kFromPad[] = "from-pad";
}  // namespace recorded

class Recording {
public:
    // Creates the file and writes the first line. On failure returns
    // nothing and sets `error`.
    static std::unique_ptr<Recording> create(const std::string &path, RecordingSide side, Reveal reveal,
                                             std::string &error);
    ~Recording();
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;

    Reveal reveal() const { return reveal_; }

    // A new line: the time since the start and the operation's name; the
    // caller adds the rest and writes it.
    JsonObject line(std::string_view op) const;
    void write(const JsonObject &line);
    // Called once, from the thread that wrote, when a line could not be
    // written: the recording is incomplete from then on.
    void whenWriteFails(std::function<void()> failed) { whenFailed_ = std::move(failed); }
    // `bytes` as the recording shows them, masked as it asks.
    std::string bytes(const char *bytes, std::size_t count, LineDirection direction) const {
        return shownBytes(bytes, count, direction, reveal_);
    }

    // Whether every line reached the file; `error` says why not. Closes it.
    bool finish(std::string &error);

private:
    Recording(std::unique_ptr<OutputFile> file, std::string path, Reveal reveal);

    std::unique_ptr<OutputFile> file_;
    std::string path_;
    Reveal reveal_;
    std::chrono::steady_clock::time_point start_;
    bool failed_ = false;
    std::function<void()> whenFailed_;
};

}  // namespace dorvelnix::host
