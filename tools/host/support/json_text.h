// JSON as the tool writes it, for scripts: string literals that are always
// valid, and objects built field by field in the order given. Every
// command's object starts with its schema's version; keys are camelCase
// (doc/json.md describes each object).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvelnix::host {

// Text from anywhere as a JSON string literal, quotes included: a UTF-8
// character that is no control character stays as it is (a path a person
// gave shows as written); every other byte outside printable ASCII becomes
// \u00XX, so the output is always valid.
std::string jsonString(std::string_view text);

// The version of the objects the commands print, raised when a key goes
// away or changes its meaning (a new key leaves it as it is).
constexpr std::int64_t kJsonSchemaVersion = 1;

// [a, b, c], from values that are JSON already.
std::string jsonArray(const std::vector<std::string> &values);

// {"result": 4, "meaning": "the entry ended normally", ...}
class JsonObject {
public:
    // A command's whole output: {"schemaVersion": 1, ...}.
    static JsonObject document();

    JsonObject &text(std::string_view name, std::string_view value);
    JsonObject &number(std::string_view name, std::int64_t value);
    // A number of seconds, to the microsecond: 0.250311.
    JsonObject &seconds(std::string_view name, double value);
    JsonObject &flag(std::string_view name, bool value);
    // A value that is JSON already: an array, an object, null.
    JsonObject &raw(std::string_view name, std::string_view json);
    // The text, or null when there is none.
    JsonObject &textOrNull(std::string_view name, const std::string *value);

    // The object, braces included.
    std::string str() const { return "{" + fields_ + "}"; }

private:
    void name(std::string_view name);
    std::string fields_;
};

}  // namespace dorvelnix::host
