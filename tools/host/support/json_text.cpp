#include "host/support/json_text.h"

#include <cstdio>

#include "conformance/text/escape.h"
#include "conformance/text/hex.h"

namespace dorvelnix::host {

std::string jsonString(std::string_view text) {
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            json += c;
        } else if (const std::size_t length = byte >= 0x80 ? conformance::printableUtf8At(text, i) : 0;
                   length > 0) {
            json.append(text.substr(i, length));  // UTF-8, as JSON is
            // The loop's own step covers the last byte: a two-byte character at index 4 adds 1
            // here and 1 there, so scanning resumes at 6.
            i += length - 1;
        } else {
            json += "\\u00" + conformance::hexByte(byte);
        }
    }
    return json + "\"";
}

std::string jsonArray(const std::vector<std::string> &values) {
    std::string json = "[";
    for (const std::string &value : values) {
        json += (json.size() > 1 ? ", " : "") + value;
    }
    return json + "]";
}

JsonObject JsonObject::document() {
    JsonObject object;
    object.number("schemaVersion", kJsonSchemaVersion);
    return object;
}

void JsonObject::name(std::string_view name) {
    // Empty means no field yet, so no comma leads. Names aren't compared: one given twice appears
    // twice.
    if (!fields_.empty()) {
        fields_ += ", ";
    }
    fields_ += jsonString(name) + ": ";
}

JsonObject &JsonObject::text(std::string_view name, std::string_view value) {
    this->name(name);
    fields_ += jsonString(value);
    return *this;
}

JsonObject &JsonObject::number(std::string_view name, std::int64_t value) {
    this->name(name);
    fields_ += std::to_string(value);
    return *this;
}

JsonObject &JsonObject::seconds(std::string_view name, double value) {
    this->name(name);
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", value);
    fields_ += text;
    return *this;
}

JsonObject &JsonObject::flag(std::string_view name, bool value) {
    this->name(name);
    fields_ += value ? "true" : "false";
    return *this;
}

JsonObject &JsonObject::raw(std::string_view name, std::string_view json) {
    this->name(name);
    // Goes in unescaped, so the caller must pass one complete JSON value.
    fields_ += json;
    return *this;
}

JsonObject &JsonObject::textOrNull(std::string_view name, const std::string *value) {
    return value != nullptr ? text(name, *value) : raw(name, "null");
}

}  // namespace dorvelnix::host
