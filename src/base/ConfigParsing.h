#pragma once

#include <concepts>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "corvane/utils/json/Decoder.h"

namespace corvane::plugins::opcUaClient {

// Ends loading with `message` at `location` (a plain std::runtime_error where it is empty).
[[noreturn]] inline void throwConfigError(const utils::json::decoder::Location& location,
                                          const std::string& message) {
    utils::json::decoder::throwAt(location, std::runtime_error(message));
}

// Reads a JSON number as an unsigned integer from the leading decimal digits of its text as
// written, so "1000.9" reads 1000 and the rest of the text is ignored. A text without leading
// digits (a negative number) or digits beyond T raise the decoder's range error at the value.
template <std::unsigned_integral T>
T readLeadingDigits(const utils::json::decoder::Value& value) {
    const std::string_view text = value.parseNumberString();
    T result = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<T>(c - '0');
        if (result > (std::numeric_limits<T>::max() - digit) / 10) value.throwRangeError();
        result = static_cast<T>(result * 10 + digit);
        ++digits;
    }
    if (digits == 0) value.throwRangeError();
    return result;
}

} // namespace corvane::plugins::opcUaClient
