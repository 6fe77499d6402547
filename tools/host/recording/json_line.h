// One line of a recording read back: a JSON object whose values are
// strings, numbers, true, false or null, or objects and arrays that are
// checked and not kept (Nested). Anything else in a line is an error that
// says what it found where.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dorvelnix::host {

struct JsonValue {
    enum class Kind { String, Number, Boolean, Null, Nested };
    Kind kind = Kind::Null;
    std::string text;   // String
    double number = 0;  // Number
    bool flag = false;  // Boolean
};

using JsonFields = std::map<std::string, JsonValue, std::less<>>;

// On failure returns nothing and sets `error`, e.g. "expected ':' at
// column 12".
std::optional<JsonFields> parseJsonLine(std::string_view line, std::string &error);

}  // namespace dorvelnix::host
