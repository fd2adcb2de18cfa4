#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/data/Value.h"
#include "corvane/utils/core/Uuid.h"

namespace corvane::host {

// How a value is written out: for people (strings quoted with C-like escapes, so that no byte
// of a value can move the terminal's cursor) or as a JSON literal.
enum class TextStyle { kText, kJson };

// "2026-12-12T13:45:01.1234567Z": ISO 8601 in UTC with all seven digits of the 100 ns ticks.
std::string formatTime(data::TimePoint time);
// A time stamp worth showing: nothing for a missing one and for time 0, which is what a data
// point holds before anything arrived. Only for the time stamps of a reading, never for a value.
std::optional<data::TimePoint> knownTime(const std::optional<data::TimePoint>& time) noexcept;
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
std::string formatUuid(const utils::core::Uuid& uuid);
// good, goodWithRemark, uncertain, bad.
std::string_view qualityName(data::Quality quality) noexcept;
// "Good (0x00000000)".
std::string formatStatus(std::string_view name, std::uint32_t code);

// `text` with every control character as '?' (a tab too, unless kept): names that servers and
// models give go to terminals and to comments.
enum class Tabs { kReplace, kKeep };
std::string withoutControls(std::string_view text, Tabs tabs = Tabs::kReplace);

// `text` between double quotes; quotes, backslashes, control characters and bytes that are not
// UTF-8 are escaped (\n, \t, \", \\, \xNN, \u0085).
std::string quoteText(std::string_view text);

std::string formatValue(const data::Value& value, TextStyle style);

// The name of a data::Value alternative ("Int32", "Double", "String", ...), by its index.
std::string_view kindName(std::size_t kind) noexcept;

// A value typed in by a user for a target of the given kind (index into data::Value):
// integers in decimal or 0x hex with their range checked, floating-point numbers (also nan,
// inf), bool as true/false/1/0, strings as they are, time points as ISO 8601 UTC or a count of
// 100 ns ticks since 1970, UUIDs, qualities by name.
struct ParsedValue {
    std::optional<data::Value> value;
    std::string error; // why the text was refused, when value is empty
};
ParsedValue parseValue(std::size_t kind, std::string_view text);

// "2026-12-12T13:45:01Z", with up to seven fraction digits; 'T' may be a space, "Z" may be
// "+00:00".
std::optional<data::TimePoint> parseTime(std::string_view text);

} // namespace corvane::host
