/*
 * Turns text into JSON string literals and builds a JSON object as text, one member at a time.
 * utf8SequenceLength checks one UTF-8 sequence against the well-formed byte ranges.
 * appendJsonString uses it to copy valid sequences unchanged, writes U+FFFD for each bad byte, and
 * escapes quotes, backslashes and control characters. Each JsonObject method appends its member to
 * text_ through key(), which first writes the opening brace or a separating comma.
 */
#include "Json.h"

#include <fmt/format.h>

namespace corvane::host {

// Returns the length of the well-formed sequence that starts at i: 1 for ASCII, or 0 when the
// sequence is malformed or cut short by the end of the text. Example: E0 80 80 gives 0, because
// after E0 the second byte must lie in A0..BF.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) -> unsigned {
        // Reading past the end yields 0x100, which lies outside every range below, so a truncated
        // sequence always fails.
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100u;
    };
    const auto inRange = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned b0 = byte(0);
    if (b0 < 0x80) return 1;
    // The well-formed byte sequences of the Unicode standard (table 3-7): the second byte's
    // range depends on the first so that overlong forms and surrogates are refused.
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    std::size_t length = 0;
    if (inRange(b0, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(b0, 0xE0, 0xEF)) {
        length = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (inRange(b0, 0xF0, 0xF4)) {
        length = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (!inRange(byte(1), lo, hi)) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!inRange(byte(k), 0x80, 0xBF)) return 0;
    return length;
}

void appendJsonString(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8SequenceLength(text, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD"; // U+FFFD REPLACEMENT CHARACTER
                // Only one byte is skipped, so the next byte is tried again as the start of a new
                // sequence.
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
                out += fmt::format("\\u{:04x}", c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

std::string jsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

void JsonObject::key(std::string_view key) {
    // An empty text_ means that no member has been written yet.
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

JsonObject& JsonObject::raw(std::string_view key, std::string_view json) {
    this->key(key);
    // json is appended without any check, so the caller must pass a complete JSON value.
    text_ += json;
    return *this;
}

} // namespace corvane::host
