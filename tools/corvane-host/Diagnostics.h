#pragma once

#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::host {

// Text of line `line` (from 1) of `text`, without its line end; "" past the end.
std::string_view lineOf(std::string_view text, std::size_t line) noexcept;

// A compiler-style report of an error at a place in a file:
//
//   plant.json:7:47: error: unknown parameter "bogus"
//       7 |       "config": { "endpointUrl": "opc.tcp://127.0.0.1:4840", "bogus": 1 },
//         |                                                               ^
//
// `column` counts bytes from 1; the caret lines up under multi-byte characters and tabs too.
// Without a line (0) only the first line is made. `color` adds terminal colors.
std::string formatLocatedError(std::string_view file, std::size_t line, std::size_t column,
                               std::string_view message, std::string_view lineText, bool color);

// Writes the report of an exception thrown while reading `modelFile`: located decoder errors
// with the offending line of the model and a caret, anything else as "error: message".
void reportModelError(std::FILE* out, const std::exception& error,
                      const std::filesystem::path& modelFile, bool color);

// "error: message" (in color when asked), for errors that have no place.
void reportError(std::FILE* out, std::string_view message, bool color);

// Whether to color what goes to `stream`: a terminal, and NO_COLOR not set.
bool useColor(std::FILE* stream);

} // namespace corvane::host
