#include "layer/json_line.h"

#include <cstdio>

namespace dorvelnix::layer {

std::string jsonString(const std::string &value) {
    std::string out = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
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
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    this->name(name);
    fields_ += text;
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
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
    return this->text(name, text);
}

}  // namespace dorvelnix::layer
