/*
 * Writes JSON text by hand. appendJsonString hands the text to walkUtf8 with three callbacks: one
 * for a single byte, which it escapes when needed; one for a well-formed multi-byte sequence,
 * which it copies; and one for a byte that is not valid UTF-8, which it replaces. JsonObject
 * builds its text in text_ one member at a time: key() writes the separator and the quoted key,
 * and str() adds the closing brace.
 */
#include "Json.h"

#include <fmt/format.h>

namespace corvane::host {

void appendJsonString(std::string& out, std::string_view text) {
    // Only a lower bound, since escapes can make the result longer than the text.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    walkUtf8(
        text,
        [&](char c) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                else
                    out += c;
            }
        },
        [&](std::string_view sequence) { out += sequence; },
        [&](unsigned char) { out += "\xEF\xBF\xBD"; }); // U+FFFD REPLACEMENT CHARACTER
    out += '"';
}

std::string jsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

void JsonObject::key(std::string_view key) {
    // The first member opens the brace and each later one starts with a comma. string("a","x")
    // then integer("b",2) gives {"a":"x","b":2 here, and str() closes it.
    text_ += text_.empty() ? '{' : ',';
    appendJsonString(text_, key);
    text_ += ':';
}

JsonObject& JsonObject::string(std::string_view key, std::string_view value) {
    this->key(key);
    appendJsonString(text_, value);
    return *this;
}

JsonObject& JsonObject::integer(std::string_view key, std::int64_t value) {
    this->key(key);
    text_ += fmt::format("{}", value);
    return *this;
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
    this->key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::null(std::string_view key) {
    this->key(key);
    text_ += "null";
    return *this;
}

// Appended as it stands, without any check.
JsonObject& JsonObject::raw(std::string_view key, std::string_view json) {
    this->key(key);
    text_ += json;
    return *this;
}

} // namespace corvane::host
