// One line of the trace in the making: the fields of a JSON object after
// the time, which the trace puts first when it writes the line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace dorvelnix::layer {

class JsonLine {
public:
    JsonLine() = default;
    // A line with these fields already (as fields() gives them).
    explicit JsonLine(std::string fields) : fields_(std::move(fields)) {}

    JsonLine &text(const char *name, const std::string &value);
    JsonLine &number(const char *name, std::int64_t value);
    JsonLine &seconds(const char *name, double value);
    JsonLine &flag(const char *name, bool value);
    JsonLine &null(const char *name);
    // `json` is already JSON text: an object, a list or a number.
    JsonLine &raw(const char *name, const std::string &json);
    // A pointer's value, as "0x..." text.
    JsonLine &address(const char *name, const void *value);

    // The fields, "a": 1, "b": "x", without braces.
    const std::string &fields() const { return fields_; }
    std::string object() const { return "{" + fields_ + "}"; }

private:
    void name(const char *name);
    std::string fields_;
};

// `value` as a JSON string, quotes included.
std::string jsonString(const std::string &value);

// `value` with `decimals` digits after the point, e.g. "0.250311".
std::string fixedPoint(double value, int decimals);

}  // namespace dorvelnix::layer
