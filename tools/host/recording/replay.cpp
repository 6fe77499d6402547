#include "host/recording/replay.h"

#include <cmath>
#include <string_view>

#include "conformance/text/escape.h"

#include "host/line/shown_bytes.h"
#include "host/recording/json_line.h"
#include "host/recording/recording.h"
#include "host/support/input_file.h"
#include "host/support/secret.h"

namespace dorvelnix::host {
namespace {

using std::chrono::milliseconds;

// Bounds on what is read: a recording of a whole day's entries is far below.
constexpr std::size_t kLargestRecording = std::size_t{64} << 20;
// Bounds on what is read: a recording of a whole day's entries is far below.
constexpr std::size_t kLongestLine = 1 << 20;
constexpr std::size_t kMostLines = 4'000'000;

// One line's fault, named by its number.
struct LineError {
    // The reason alone; readReplay() puts the path and line number before it.
    std::string why;
};

// Null for a field that is absent or of another kind, so callers give one message for both. The
// pointer leads into `fields` and lasts only as long as that map.
const JsonValue *field(const JsonFields &fields, std::string_view name, JsonValue::Kind kind) {
    const auto found = fields.find(name);
    return found != fields.end() && found->second.kind == kind ? &found->second : nullptr;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;  // a recording edited by hand
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "82", "** 0d": the bytes, a masked one as `masked`.
bool bytesOf(const std::string &shown, char masked, std::string &bytes) {
    // Each step covers a pair and its space: "82 0d" has 5 characters, so 0 gives 0x82, 3 gives
    // 0x0d and 6 ends the loop. An empty text is valid and gives no bytes.
    for (std::size_t at = 0; at < shown.size(); at += 3) {
        if (at + 2 > shown.size() || (at + 2 < shown.size() && shown[at + 2] != ' ')) {
            return false;
        }
        const std::string_view token(shown.data() + at, 2);
        // Tested before the digits, where '*' would be a fault. A masked entry thus keeps its
        // length and timing but not its characters.
        if (token == kMaskedByte) {
            bytes += masked;
            continue;
        }
        const int high = hexDigit(token[0]);
        const int low = hexDigit(token[1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// The entries as they go by: the host's bytes through a pad that knows the
// commands, the pad's keys into the entry under way.
class EntryCollector {
public:
    EntryCollector(char digit, milliseconds settle) : digit_(digit), settle_(settle) {}
    // Wipes the scripts still held when reading stops on an error. After take() the list is empty
    // and the scripts are the caller's.
    ~EntryCollector() {
        for (PadProtocol::Script &script : entries_) {
            secureWipeAll(script);
        }
    }

    void toPad(const std::string &bytes, double t) {
        // Goes byte by byte, so that an end and a start within one write are both noticed. An
        // answer from fromHost() that is not empty is taken as the start of an entry.
        for (const char byte : bytes) {
            const std::size_t ended = commands_.entriesEnded();
            const bool started = !commands_.fromHost(&byte, 1).empty();
            // The end comes before the start: if one byte did both, inEntry_ must be left true.
            if (commands_.entriesEnded() > ended) {
                inEntry_ = false;
            }
            if (started) {
                entries_.emplace_back();
                inEntry_ = true;
                last_ = t;
            }
        }
    }

    void fromPad(const std::string &keys, double t) {
        if (!inEntry_) {
            return;  // keys outside an entry: no pad of ours sends them
        }
        // Keys of one line share its time, so the first carries the pause and the others get 0:
        // three keys at 2.0 s after one at 1.5 s wait 500, 0 and 0 ms.
        for (const char key : keys) {
            add({key, pauseTo(t)});
        }
    }

    // The hang-up becomes the last item of the entry's script, with its own pause; outside an
    // entry it is ignored. commands_ is told too, as it follows the entries by itself.
    void hangUp(double t) {
        if (inEntry_) {
            add({0, pauseTo(t), true});
            commands_.hungUp();
            inEntry_ = false;
        }
    }

    std::vector<PadProtocol::Script> take() { return std::move(entries_); }
    bool empty() const { return entries_.empty(); }
    char digit() const { return digit_; }

private:
    // Moves last_ on as well, so it must be called once for each key, in order. It reads the
    // newest script, so an entry must have started.
    milliseconds pauseTo(double t) {
        // Rounded because differences of doubles are inexact: 1.0 - 0.9 falls just below 0.1 and
        // would be cut to 99 ms.
        const auto pause = milliseconds(std::llround((t - last_) * 1000));
        last_ = t;
        // Later keys keep their whole pause. With a settle time of 300 ms, a first key 450 ms
        // after the start command gets 150 ms, and one after 200 ms gets 0.
        if (!entries_.back().empty()) {
            return pause;
        }
        // The first key: the pad settles before it types anyway.
        return pause > settle_ ? pause - settle_ : milliseconds(0);
    }
    void add(ScriptedKey key) { entries_.back().push_back(key); }

    char digit_;
    milliseconds settle_;
    PadProtocol commands_;
    std::vector<PadProtocol::Script> entries_;
    bool inEntry_ = false;
    double last_ = 0;
};

// The bytes of a line's "bytes" field; masked entry characters as the digit.
std::optional<LineError> lineBytes(const JsonFields &fields, char digit, std::string &bytes) {
    const JsonValue *shown = field(fields, "bytes", JsonValue::Kind::String);
    if (shown == nullptr) {
        return LineError{"'bytes' is missing or not a string"};
    }
    if (!bytesOf(shown->text, digit, bytes)) {
        return LineError{"'bytes' must be pairs of hexadecimal digits or ** with a space between"};
    }
    return std::nullopt;
}

std::optional<LineError> resultOf(const JsonFields &fields, long long &result) {
    const JsonValue *value = field(fields, "result", JsonValue::Kind::Number);
    // A whole number equals its own floor. The limit is tested before the cast, so that the value
    // fits, and it also refuses the infinity that a number like 1e999 becomes.
    if (value == nullptr || value->number != std::floor(value->number) || std::fabs(value->number) > 1e9) {
        return LineError{"'result' is missing or not a whole number"};
    }
    result = static_cast<long long>(value->number);
    return std::nullopt;
}

// One line of a host's recording: its port operations.
std::optional<LineError> hostLine(const std::string &op, const JsonFields &fields, double t,
                                  EntryCollector &entries) {
    long long result = 0;
    if (op == "open" || op == "close" || op == "flush") {
        return resultOf(fields, result);
    }
    if (op != "read" && op != "write") {
        return LineError{"unknown operation '" + conformance::escaped(op) +
                         "' (open, close, read, write or flush)"};
    }
    if (auto bad = resultOf(fields, result)) {
        return bad;
    }
    std::string bytes;
    if (op == "write") {
        if (auto bad = lineBytes(fields, entries.digit(), bytes)) {
            return bad;
        }
        entries.toPad(bytes, t);
        secureWipe(bytes);
        return std::nullopt;
    }
    if (result < 0) {
        // A read the line failed, unless the tool was interrupted.
        const JsonValue *interrupted = field(fields, "interrupted", JsonValue::Kind::Boolean);
        if (interrupted == nullptr || !interrupted->flag) {
            entries.hangUp(t);
        }
        return std::nullopt;
    }
    if (result == 0) {
        return std::nullopt;  // a time-out: the pad was silent
    }
    if (auto bad = lineBytes(fields, entries.digit(), bytes)) {
        return bad;
    }
    if (const std::size_t held = bytes.size(); held != static_cast<std::size_t>(result)) {
        secureWipe(bytes);
        return LineError{"'bytes' holds " + std::to_string(held) + " bytes but 'result' says " +
                         std::to_string(result)};
    }
    entries.fromPad(bytes, t);
    secureWipe(bytes);
    return std::nullopt;
}

// One line of a simulated pad's recording: what it received, sent and did.
std::optional<LineError> padLine(const std::string &op, const JsonFields &fields, double t,
                                 EntryCollector &entries) {
    if (op == "device" || op == "flush-seen" || op == "entry-start" || op == "entry-end") {
        return std::nullopt;
    }
    long long result = 0;
    if (op == "hangup") {
        if (auto bad = resultOf(fields, result)) {
            return bad;
        }
        if (result == 0) {
            entries.hangUp(t);
        }
        return std::nullopt;
    }
    if (op != "receive" && op != "send") {
        return LineError{"unknown event '" + conformance::escaped(op) +
                         "' (device, receive, send, flush-seen, hangup, entry-start or entry-end)"};
    }
    std::string bytes;
    if (auto bad = lineBytes(fields, entries.digit(), bytes)) {
        return bad;
    }
    if (op == "receive") {
        entries.toPad(bytes, t);
    } else {
        entries.fromPad(bytes, t);
    }
    secureWipe(bytes);
    return std::nullopt;
}

// Whether a line of a layer's trace is a port call, which plays as a
// host-side recording's line does.
bool layerPortLine(const JsonFields &fields) {
    const JsonValue *op = field(fields, "op", JsonValue::Kind::String);
    if (op == nullptr) {
        return fields.count("finding") == 0 && fields.count("findings") == 0;  // judged as any line
    }
    for (const char *port : {"open", "close", "read", "write", "flush"}) {
        if (op->text == port) {
            return true;
        }
    }
    return false;
}

std::optional<LineError> headerLine(const JsonFields &fields, bool &host, bool &layer) {
    const JsonValue *format = field(fields, "recording", JsonValue::Kind::String);
    const JsonValue *version = field(fields, "version", JsonValue::Kind::Number);
    const JsonValue *side = field(fields, "side", JsonValue::Kind::String);
    layer = format != nullptr && format->text == recorded::kLayerFormat;
    if (format == nullptr || (format->text != recorded::kFormat && !layer)) {
        return LineError{
            "not a recording of dorvelnix-host (no \"recording\": \"dorvelnix-host\") nor a trace "
            "of dorvelnix-layer"};
    }
    if (layer && (side == nullptr || side->text != "host")) {
        return LineError{"a trace of dorvelnix-layer has 'side' \"host\""};
    }
    if (version == nullptr || version->number != recorded::kVersion) {
        return LineError{"a recording of another version (this dorvelnix-host reads version " +
                         std::to_string(recorded::kVersion) + ")"};
    }
    if (side == nullptr || (side->text != "host" && side->text != "pad")) {
        return LineError{"'side' must be \"host\" or \"pad\""};
    }
    host = side->text == "host";
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<PadProtocol::Script>> readReplay(const std::string &path, char digit,
                                                           milliseconds settle, std::string &error) {
    const std::string shown = conformance::escapedControls(path);
    std::string why;
    std::optional<std::string> whole = readInputFile(path, kLargestRecording, why);
    if (!whole) {
        error = "cannot read " + shown + ": " + why;
        return std::nullopt;
    }
    // A revealed recording holds entries: wiped however the reading ends.
    struct Wiped {
        std::string &text;
        ~Wiped() { secureWipe(text); }
    } wiped{*whole};
    EntryCollector entries(digit, settle);
    bool header = true;
    bool host = true;
    bool layer = false;
    double previous = 0;
    std::size_t number = 0;
    for (std::size_t start = 0; start < whole->size();) {
        const std::size_t newline = whole->find('\n', start);
        const std::size_t end = newline == std::string::npos ? whole->size() : newline;
        std::string_view text(whole->data() + start, end - start);
        start = end + 1;
        ++number;
        const std::string at = shown + " line " + std::to_string(number) + ": ";
        if (number > kMostLines || text.size() > kLongestLine) {
            error = at + "too long a recording";
            return std::nullopt;
        }
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        if (text.empty()) {
            continue;
        }
        const std::optional<JsonFields> fields = parseJsonLine(text, why);
        if (!fields) {
            error = at + why;
            return std::nullopt;
        }
        std::optional<LineError> bad;
        if (header) {
            bad = headerLine(*fields, host, layer);
            header = false;
        } else if (layer && !layerPortLine(*fields)) {
            // The layer's own lines: device operations, findings, the verdict.
        } else {
            const JsonValue *t = field(*fields, "t", JsonValue::Kind::Number);
            const JsonValue *op = field(*fields, "op", JsonValue::Kind::String);
            if (t == nullptr || !(t->number >= 0)) {
                bad = LineError{"'t' is missing or not a number of seconds"};
            } else if (t->number < previous) {
                bad = LineError{"'t' goes back in time"};
            } else if (op == nullptr) {
                bad = LineError{"'op' is missing or not a string"};
            } else {
                previous = t->number;
                bad = host ? hostLine(op->text, *fields, t->number, entries)
                           : padLine(op->text, *fields, t->number, entries);
            }
        }
        if (bad) {
            error = at + bad->why;
            return std::nullopt;
        }
    }
    if (header) {
        error = shown + ": an empty file, not a recording";
        return std::nullopt;
    }
    if (entries.empty()) {
        error = shown + ": no entry to play (the host sent no start command)";
        return std::nullopt;
    }
    return entries.take();
}

}  // namespace dorvelnix::host
