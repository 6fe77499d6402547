// JSON as the tool writes it, for scripts: string literals that are always
// valid, and objects built field by field in the order given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvelnix::host {

// Text from anywhere as a JSON string literal, quotes included: a UTF-8
// character that is no control character stays as it is (a path a person
// gave shows as written); every other byte outside printable ASCII becomes
// \u00XX, so the output is always valid.
std::string jsonString(std::string_view text);

// {"result": 4, "meaning": "the entry ended normally", ...}
class JsonObject {
public:
    JsonObject &text(std::string_view name, std::string_view value);
    JsonObject &number(std::string_view name, std::int64_t value);
    // A number of seconds, to the microsecond: 0.250311.
    JsonObject &seconds(std::string_view name, double value);
    JsonObject &flag(std::string_view name, bool value);
    // A value that is JSON already: an array, an object, null.
    JsonObject &raw(std::string_view name, std::string_view json);

    // The object, braces included.
    std::string str() const { return "{" + fields_ + "}"; }

private:
    void name(std::string_view name);
    std::string fields_;
};

}  // namespace dorvelnix::host
