#include "host/recording/json_line.h"

#include <cstdlib>

namespace dorvelnix::host {
namespace {

class Reader {
public:
    Reader(std::string_view text, std::string &error) : text_(text), error_(error) {}

    std::optional<JsonFields> object() {
        JsonFields fields;
        space();
        if (!take('{')) {
            return fail("a line must be one JSON object, starting with '{'");
        }
        space();
        // Tested before the loop, which demands a name: `{}` is a valid set of no fields, while
        // `{"a": 1,}` fails for want of a name after the comma.
        if (take('}')) {
            return end(std::move(fields));
        }
        for (;;) {
            space();
            std::string name;
            // string() skips the opening quote without looking at it, so peek() has to find it
            // first.
            if (peek() != '"' || !string(name)) {
                return fail("expected a field name in double quotes");
            }
            space();
            if (!take(':')) {
                return fail("expected ':'");
            }
            space();
            JsonValue value;
            // value() has already noted its own fault and column, so nothing is added here.
            if (!this->value(value)) {
                return std::nullopt;
            }
            // emplace() leaves an existing entry alone and says so, which makes a repeated name an
            // error instead of letting one value win silently. Names are compared with their
            // escapes decoded.
            if (!fields.emplace(std::move(name), std::move(value)).second) {
                return fail("a field given twice");
            }
            space();
            if (take('}')) {
                return end(std::move(fields));
            }
            if (!take(',')) {
                return fail("expected ',' or '}'");
            }
        }
    }

private:
    std::optional<JsonFields> end(JsonFields fields) {
        space();
        if (at_ != text_.size()) {
            return fail("text after the object");
        }
        return fields;
    }

    // Keeps only the first fault, and returns nullopt so that a caller can report and leave in one
    // statement. Columns count from 1: a position of 11 is column 12.
    std::nullopt_t fail(const std::string &why) {
        if (error_.empty()) {
            error_ = why + " at column " + std::to_string(at_ + 1);
        }
        return std::nullopt;
    }

    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool take(char c) {
        // peek() also gives '\0' at the end of the text, so the position is tested as well, or
        // take('\0') would step past it.
        if (peek() != c || at_ >= text_.size()) {
            return false;
        }
        ++at_;
        return true;
    }
    void space() {
        // A '\r' counts as a blank, so lines from a file with \r\n ends parse too.
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    // Moves on only after a match. What follows is left to the caller: `truex` matches here, and
    // object() then fails at the `x`.
    bool word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    bool value(JsonValue &value) {
        const char c = peek();
        if (c == '"') {
            value.kind = JsonValue::Kind::String;
            if (!string(value.text)) {
                fail("a bad string");
                return false;
            }
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            value.kind = JsonValue::Kind::Number;
            if (!number(value.number)) {
                fail("a bad number");
                return false;
            }
            return true;
        }
        for (const bool flag : {true, false}) {
            if (word(flag ? "true" : "false")) {
                value.kind = JsonValue::Kind::Boolean;
                value.flag = flag;
                return true;
            }
        }
        if (word("null")) {
            value.kind = JsonValue::Kind::Null;
            return true;
        }
        if (c == '{' || c == '[') {
            // Checked and passed over: a trace's findings, for one.
            value.kind = JsonValue::Kind::Nested;
            return nested(0);
        }
        fail("expected a value");
        return false;
    }

    // An object or array inside the line, no deeper than a few levels.
    bool nested(int depth) {
        constexpr int kDeepest = 8;
        const char close = peek() == '{' ? '}' : ']';
        ++at_;
        if (depth >= kDeepest) {
            fail("objects and arrays nested too deep");
            return false;
        }
        space();
        if (take(close)) {
            return true;
        }
        for (;;) {
            space();
            if (close == '}') {
                std::string name;
                if (peek() != '"' || !string(name)) {
                    fail("expected a field name in double quotes");
                    return false;
                }
                space();
                if (!take(':')) {
                    fail("expected ':'");
                    return false;
                }
                space();
            }
            JsonValue inner;
            if (peek() == '{' || peek() == '[' ? !nested(depth + 1) : !value(inner)) {
                return false;
            }
            space();
            if (take(close)) {
                return true;
            }
            if (!take(',')) {
                fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
                return false;
            }
        }
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    // A string, its escapes decoded; \u escapes above 0xff are kept as
    // UTF-8.
    bool string(std::string &out) {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            // JSON wants control characters escaped. Without the cast, UTF-8 bytes from 0x80 up
            // could be negative and be refused as well.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out += escape;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    // One test covers all four digits, so the loop below can index freely.
                    if (at_ + 4 > text_.size()) {
                        return false;
                    }
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int digit = hexValue(text_[at_++]);
                        if (digit < 0) {
                            return false;
                        }
                        code = code * 16 + static_cast<unsigned>(digit);
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    // Four hexadecimal digits give at most 0xffff, so three bytes are enough. Codes from 0x80 up
    // take more than one byte: 0xe9 becomes 0xc3 0xa9.
    static void appendUtf8(std::string &out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    // Finds how far the number reaches by a loose scan, then lets strtod judge it. `1.5e3` gives
    // 1500; `1e` is scanned whole, but strtod stops after the `1`, so it fails, as does a lone
    // `-`.
    bool number(double &out) {
        const std::size_t start = at_;
        take('-');
        while (peek() >= '0' && peek() <= '9') {
            ++at_;
        }
        if (take('.')) {
            while (peek() >= '0' && peek() <= '9') {
                ++at_;
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') {
                ++at_;
            }
            while (peek() >= '0' && peek() <= '9') {
                ++at_;
            }
        }
        // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
        const std::string digits(text_.substr(start, at_ - start));
        char *end = nullptr;
        out = std::strtod(digits.c_str(), &end);
        return !digits.empty() && end == digits.c_str() + digits.size();
    }

    std::string_view text_;
    std::string &error_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<JsonFields> parseJsonLine(std::string_view line, std::string &error) {
    // fail() writes only into an empty text, so a message left from an earlier line would hide the
    // new one.
    error.clear();
    return Reader(line, error).object();
}

}  // namespace dorvelnix::host
