#include "layer/json_line.h"

namespace dorvelnix::layer {

std::string jsonString(const std::string &value) {
    std::string out = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void JsonLine::name(const char *name) {
    if (!fields_.empty()) {
        fields_ += ", ";
    }
    fields_ += '"';
    fields_ += name;
    fields_ += "\": ";
}

JsonLine &JsonLine::text(const char *name, const std::string &value) {
    this->name(name);
    fields_ += jsonString(value);
    return *this;
}

JsonLine &JsonLine::number(const char *name, std::int64_t value) {
    this->name(name);
    fields_ += std::to_string(value);
    return *this;
}

JsonLine &JsonLine::seconds(const char *name, double value) {
    this->name(name);
    fields_ += fixedPoint(value, 6);
    return *this;
}

JsonLine &JsonLine::flag(const char *name, bool value) {
    this->name(name);
    fields_ += value ? "true" : "false";
    return *this;
}

JsonLine &JsonLine::null(const char *name) {
    this->name(name);
    fields_ += "null";
    return *this;
}

JsonLine &JsonLine::raw(const char *name, const std::string &json) {
    this->name(name);
    fields_ += json;
    return *this;
}

JsonLine &JsonLine::address(const char *name, const void *value) {
    constexpr char kHex[] = "0123456789abcdef";
    auto bits = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value));
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[bits & 0xf]);
        bits >>= 4;
    } while (bits != 0);
    return this->text(name, "0x" + digits);
}

std::string fixedPoint(double value, int decimals) {
    // Whole numbers only, so that nothing of the C library's formatting (and
    // its locale) is involved.
    long long scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    const bool negative = value < 0;
    const auto scaled =
        static_cast<long long>((negative ? -value : value) * static_cast<double>(scale) + 0.5);
    std::string fraction = std::to_string(scaled % scale);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    return (negative ? "-" : "") + std::to_string(scaled / scale) + (decimals > 0 ? "." + fraction : "");
}

}  // namespace dorvelnix::layer
