#include "host/simulator/key_script.h"

#include <cstdlib>

#include "conformance/text/escape.h"
#include "host/line/pad_bytes.h"
#include "host/support/secret.h"

namespace dorvelnix::host {
namespace {

// The longest <wait:MS>.
constexpr long kLongestPauseMs = 60'000;

struct NamedKey {
    std::string_view name;
    char byte;
};

constexpr NamedKey kNamedKeys[] = {
    {"enter", pad::kEndEnter}, {"end-etx", pad::kEndEtx},      {"end-b", pad::kEndB},
    {"clear", pad::kClear},    {"skip-stx", pad::kSkippedStx}, {"skip-a", pad::kSkippedA},
};

// Kept in step with the table by hand; it also lists the forms that the table does not hold.
constexpr char kKnownKeys[] =
    " (known: <enter>, <end-etx>, <end-b>, <clear>, <skip-stx>, <skip-a>, <0xNN>, <wait:MS>, <hangup>)";

constexpr std::string_view kHangUp = "hangup";

constexpr std::string_view kWaitPrefix = "wait:";
constexpr std::string_view kHexPrefix = "0x";

// Empty text is refused, so <wait:> and <0x> are errors, and so are signs and spaces, which strtol
// alone would accept.
bool allDigits(std::string_view text, int base) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(base == 16 && hex)) {
            return false;
        }
    }
    return true;
}

// Copied into a string because strtol needs a terminating zero, which a view need not have. It
// reports no errors, so callers check the digits and length first.
long numberIn(std::string_view text, int base) {
    return std::strtol(std::string(text).c_str(), nullptr, base);
}

// A name from the script as an error shows it: the script may hold the
// entry, so every digit is masked, and no byte of it reaches a terminal raw.
std::string shownName(std::string_view name) {
    std::string masked(name);
    for (char &c : masked) {
        if (c >= '0' && c <= '9') {
            c = '*';
        }
    }
    std::string shown = conformance::escaped(masked);
    secureWipe(masked);
    return shown;
}

}  // namespace

KeyScript parseKeyScript(std::string_view script) {
    KeyScript parsed;
    std::chrono::milliseconds pause{0};
    for (std::size_t at = 0; at < script.size();) {
        const char c = script[at];
        if (c == ' ') {
            ++at;
            continue;
        }
        if (c >= '0' && c <= '9') {
            parsed.keys.push_back({c, pause});
            pause = {};
            ++at;
            continue;
        }
        const std::string position = " at position " + std::to_string(at + 1);
        if (c != '<') {
            parsed.error = "unexpected character" + position + " (keys are digits and <names>)";
            return parsed;
        }
        const std::size_t close = script.find('>', at);
        if (close == std::string_view::npos) {
            parsed.error = "unterminated '<'" + position;
            return parsed;
        }
        const std::string_view name = script.substr(at + 1, close - at - 1);
        at = close + 1;
        if (name.substr(0, kWaitPrefix.size()) == kWaitPrefix) {
            const std::string_view value = name.substr(kWaitPrefix.size());
            if (!allDigits(value, 10) || value.size() > 5 || numberIn(value, 10) > kLongestPauseMs) {
                parsed.error = "bad wait" + position + " (want <wait:MS>, MS up to 60000)";
                return parsed;
            }
            pause += std::chrono::milliseconds(numberIn(value, 10));
            continue;
        }
        if (name.substr(0, kHexPrefix.size()) == kHexPrefix) {
            const std::string_view value = name.substr(kHexPrefix.size());
            if (!allDigits(value, 16) || value.size() > 2) {
                parsed.error = "bad byte" + position + " (want <0xNN>)";
                return parsed;
            }
            parsed.keys.push_back({static_cast<char>(numberIn(value, 16)), pause});
            pause = {};
            continue;
        }
        if (name == kHangUp) {
            parsed.keys.push_back({0, pause, true});
            pause = {};
            continue;
        }
        bool known = false;
        for (const NamedKey &key : kNamedKeys) {
            if (key.name == name) {
                parsed.keys.push_back({key.byte, pause});
                pause = {};
                known = true;
            }
        }
        if (!known && name == "cancel") {
            // Gone: 0x03 ends an entry with the same success as Enter.
            parsed.error = "unknown key <cancel>" + position +
                           ": no key cancels an entry; 0x03 is <end-etx>, which ends it as <enter> does";
            return parsed;
        }
        if (!known) {
            parsed.error = "unknown key <" + shownName(name) + ">" + position + kKnownKeys;
            return parsed;
        }
    }
    return parsed;
}

std::optional<std::string> controlKeyName(char byte) {
    for (const NamedKey &key : kNamedKeys) {
        if (key.byte == byte) {
            return "<" + std::string(key.name) + ">";
        }
    }
    return std::nullopt;
}

// The table does not mark which keys end an entry, so a new ending key has to be added here too.
bool endsEntry(char byte) { return byte == pad::kEndEnter || byte == pad::kEndEtx || byte == pad::kEndB; }

}  // namespace dorvelnix::host
