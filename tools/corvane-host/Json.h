#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Utf8.h"

namespace corvane::host {

// Appends `text` as a JSON string literal. Control characters are escaped and every byte that
// is not part of well-formed UTF-8 becomes U+FFFD, so the result is always valid JSON.
void appendJsonString(std::string& out, std::string_view text);
std::string jsonString(std::string_view text);

// Builds one JSON object, member by member, in the order given.
class JsonObject {
public:
    JsonObject& string(std::string_view key, std::string_view value);
    JsonObject& integer(std::string_view key, std::int64_t value);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& null(std::string_view key);
    // `json` must already be valid JSON text (a number, a literal, an object...).
    JsonObject& raw(std::string_view key, std::string_view json);

    // The object's text, without a line end.
    std::string str() const { return text_.empty() ? std::string("{}") : text_ + '}'; }

private:
    void key(std::string_view key);

    std::string text_;
};

} // namespace corvane::host
