/*
 * Converts data values to text, for people or as JSON, and parses typed-in text back into a value
 * of a chosen kind. parseValue picks a parser from a table built at compile time, with one entry
 * for each data::Value alternative. Each parser trims the text, checks its syntax and range, and
 * returns either a value or a message that quotes the input through quoteText. formatValue is the
 * matching writer. Both time directions use the same 100 ns tick scale, so formatTime output for
 * years 0000 to 9999 reads back through parseTime. quoteText escapes through walkUtf8, so invalid
 * bytes and C1 controls become visible escapes.
 */
#include "ValueText.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "Json.h"
#include "Utf8.h"

namespace corvane::host {
namespace {

// One tick is 100 ns, so a second is 10,000,000 ticks and a day is 864,000,000,000.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// Leading spaces and tabs are removed, and so are trailing spaces, tabs and carriage returns; any
// other character stays, so text holding a newline fails the later parsers.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Only A to Z are folded, so bytes outside ASCII must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Reads exactly `digits` decimal digits at s[pos].
std::optional<int> fixedDigits(std::string_view s, std::size_t pos, std::size_t digits) {
    // The bound is checked before any index, so a short string yields nothing instead of a read
    // past its end; callers read two or four digits, so the int cannot overflow.
    if (pos + digits > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + digits; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// The unary plus promotes 8-bit types, so their limits print as numbers, e.g. "-128 to 127" for
// SByte, rather than as characters.
template <class T>
std::string rangeText() {
    return fmt::format("{} to {}", +std::numeric_limits<T>::min(), +std::numeric_limits<T>::max());
}

template <class T>
ParsedValue parseInteger(std::string_view text, std::string_view typeName) {
    std::string_view s = trim(text);
    const std::string_view written = s;
    bool negative = false;
    // Only one sign is taken, and from_chars on an unsigned type accepts none, so "--5" and "+-5"
    // fail as not an integer.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The size test needs at least one character after the prefix: a bare "0x" stays decimal,
    // from_chars stops after the "0", and the text is refused as not an integer. Hex combines with
    // a sign, so "-0x80" is -128.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    // The magnitude is parsed unsigned so that 2^63, the magnitude of INT64_MIN, still fits before
    // the sign is applied.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // A number too large for 64 bits passes this check because from_chars still consumes all its
    // digits; it then gets the range message below rather than being called not an integer.
    if (s.empty() || end != s.data() + s.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range))
        return {std::nullopt, fmt::format("{} is not an integer", quoteText(written))};
    // written goes unquoted here: having parsed in full, it holds only a sign, a prefix and
    // digits.
    const auto outOfRange = [&] {
        return ParsedValue{std::nullopt, fmt::format("{} is out of range for {} ({})", written,
                                                     typeName, rangeText<T>())};
    };
    if (ec == std::errc::result_out_of_range) return outOfRange();
    if (!negative) {
        if (!std::in_range<T>(magnitude)) return outOfRange();
        return {data::Value(std::in_place_type<T>, static_cast<T>(magnitude)), {}};
    }
    // "-0" and "+0" become zero for every type, unsigned ones included.
    if (magnitude == 0) return {data::Value(std::in_place_type<T>, T{0}), {}};
    constexpr auto kMaxNegative =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    // Magnitudes above 2^63 cannot be negated into int64; exactly 2^63 becomes INT64_MIN.
    if (magnitude > kMaxNegative) return outOfRange();
    // Negating in unsigned arithmetic reaches INT64_MIN without overflow.
    const auto value = static_cast<std::int64_t>(~magnitude + 1);
    // For Int8, "-129" becomes -129 as int64 and in_range refuses it, while "-128" passes; for an
    // unsigned T every negative nonzero value ends here as out of range.
    if (!std::in_range<T>(value)) return outOfRange();
    return {data::Value(std::in_place_type<T>, static_cast<T>(value)), {}};
}

template <class T>
ParsedValue parseFloating(std::string_view text, std::string_view typeName) {
    std::string_view s = trim(text);
    const std::string_view written = s;
    // from_chars takes a leading '-' but not '+', so the plus is dropped here, and "+-1" then
    // fails; from_chars also reads nan and inf forms.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    T value{};
    // The default general format reads decimal and exponent forms but no hex floats.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || end != s.data() + s.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range))
        return {std::nullopt, fmt::format("{} is not a number", quoteText(written))};
    // Text such as "1e400" for Double or "1e39" for Float gets here.
    if (ec == std::errc::result_out_of_range)
        return {std::nullopt, fmt::format("{} is out of range for {}", written, typeName)};
    return {data::Value(std::in_place_type<T>, value), {}};
}

ParsedValue parseBool(std::string_view text) {
    const std::string_view s = trim(text);
    // Of the digits, only "1" and "0" count; "2" and "yes" are refused.
    if (equalsIgnoringCase(s, "true") || s == "1") return {data::Value(true), {}};
    if (equalsIgnoringCase(s, "false") || s == "0") return {data::Value(false), {}};
    return {std::nullopt, fmt::format("{} is not a bool (use true, false, 1 or 0)", quoteText(s))};
}

ParsedValue parseTimeValue(std::string_view text) {
    const std::string_view s = trim(text);
    // The ISO form is tried first, so a four-digit string such as "2026" fails it (no month) and
    // is then read as 2026 ticks, not as a year. Negative tick counts are accepted and fall before
    // 1970.
    if (auto time = parseTime(s)) return {data::Value(*time), {}};
    std::int64_t ticks = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ticks);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size())
        return {data::Value(data::TimePoint(data::Ticks(ticks))), {}};
    return {std::nullopt,
            fmt::format("{} is not a time (use ISO 8601 UTC such as 2026-12-12T13:45:01.5Z, or "
                        "a count of 100 ns ticks since 1970)",
                        quoteText(s))};
}

ParsedValue parseUuid(std::string_view text) {
    std::string_view s = trim(text);
    constexpr std::size_t kUuidLength = 36; // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
    // A braced form is unwrapped only when exactly 36 characters lie between the braces.
    if (s.size() == kUuidLength + 2 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, kUuidLength);
    if (auto uuid = utils::core::Uuid::fromString(s)) return {data::Value(*uuid), {}};
    return {std::nullopt, fmt::format("{} is not a UUID (use xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)",
                                      quoteText(s))};
}

ParsedValue parseQuality(std::string_view text) {
    const std::string_view s = trim(text);
    // Names match without regard to ASCII case, so "GOOD" and "goodwithremark" are accepted.
    for (auto q : {data::Quality::kGood, data::Quality::kGoodWithRemark, data::Quality::kUncertain,
                   data::Quality::kBad})
        if (equalsIgnoringCase(s, qualityName(q))) return {data::Value(q), {}};
    return {std::nullopt, fmt::format("{} is not a quality (use good, goodWithRemark, uncertain "
                                      "or bad)",
                                      quoteText(s))};
}

template <std::size_t I>
ParsedValue parseAlternative(std::string_view text) {
    using T = std::variant_alternative_t<I, data::Value>;
    // This name is what range messages show for the target type.
    const std::string_view name = kindName(I);
    // bool must be tested before the integral branch, because bool is an integral type.
    if constexpr (std::is_same_v<T, bool>) {
        return parseBool(text);
    } else if constexpr (std::is_integral_v<T>) {
        return parseInteger<T>(text, name);
    } else if constexpr (std::is_floating_point_v<T>) {
        return parseFloating<T>(text, name);
    } else if constexpr (std::is_same_v<T, std::string>) {
        // Strings are stored exactly as typed, without trimming.
        return {data::Value(std::string(text)), {}};
    } else if constexpr (std::is_same_v<T, data::TimePoint>) {
        return parseTimeValue(text);
    } else if constexpr (std::is_same_v<T, utils::core::Uuid>) {
        return parseUuid(text);
    } else {
        static_assert(std::is_same_v<T, data::Quality>);
        return parseQuality(text);
    }
}

template <std::size_t... I>
constexpr auto makeParsers(std::index_sequence<I...>) {
    // Entry k parses for data::Value's k-th alternative, and an alternative that no branch handles
    // fails the static_assert at compile time.
    return std::array<ParsedValue (*)(std::string_view), sizeof...(I)>{&parseAlternative<I>...};
}

constexpr auto kParsers = makeParsers(std::make_index_sequence<std::variant_size_v<data::Value>>());

// This table is indexed by alternative, like kParsers. Its size follows the variant, but its order
// must be kept matching data::Value's alternatives by hand.
constexpr std::array<std::string_view, std::variant_size_v<data::Value>> kKindNames = {
    "Bool",   "SByte", "Byte",   "Int16",  "UInt16",    "Int32", "UInt32", "Int64",
    "UInt64", "Float", "Double", "String", "TimeStamp", "UUID",  "Quality"};

// The value arrives as a double; a Float is cast back so that the shortest text is that of the
// float, e.g. 0.1f prints as "0.1" rather than as its longer double expansion.
std::string formatFloating(double v, bool isFloat, TextStyle style) {
    // JSON has no literals for NaN or the infinities, so they are written as quoted strings.
    if (std::isnan(v)) return style == TextStyle::kJson ? "\"NaN\"" : "nan";
    if (std::isinf(v)) {
        if (style == TextStyle::kJson) return v < 0 ? "\"-Infinity\"" : "\"Infinity\"";
        return v < 0 ? "-inf" : "inf";
    }
    // The shortest text that reads back as the same number of the value's own width.
    return isFloat ? fmt::format("{}", static_cast<float>(v)) : fmt::format("{}", v);
}

} // namespace

std::string formatTime(data::TimePoint time) {
    const std::int64_t ticks = time.time_since_epoch().count();
    // Division truncates toward zero, so a negative remainder is moved into the previous day.
    // Ticks -1 give days 0 and rest -1, which are corrected to day -1 and rest 863,999,999,999,
    // i.e. 1969-12-31T23:59:59.9999999Z.
    std::int64_t days = ticks / kTicksPerDay;
    std::int64_t rest = ticks % kTicksPerDay;
    if (rest < 0) {
        rest += kTicksPerDay;
        --days;
    }
    const std::chrono::year_month_day date{
        std::chrono::sys_days(std::chrono::days(static_cast<std::chrono::days::rep>(days)))};
    const int year = static_cast<int>(date.year());
    const std::int64_t seconds = rest / kTicksPerSecond;
    // Years outside 0000 to 9999 take ISO 8601's expanded form with a sign, e.g. -0044 or +10000;
    // parseTime reads only four-digit years, so these do not read back.
    const std::string yearText =
        year < 0 ? fmt::format("-{:04}", -year)
                 : (year > 9999 ? fmt::format("+{}", year) : fmt::format("{:04}", year));
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}Z", yearText,
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       seconds / 3600, seconds / 60 % 60, seconds % 60, rest % kTicksPerSecond);
}

std::optional<data::TimePoint> knownTime(const std::optional<data::TimePoint>& time) noexcept {
    // A time of exactly tick 0 counts as unknown.
    if (!time || time->time_since_epoch().count() == 0) return std::nullopt;
    return time;
}

std::optional<data::TimePoint> parseTime(std::string_view text) {
    const std::string_view s = trim(text);
    // YYYY-MM-DD, then optionally [T ]hh:mm:ss[.fffffff], then Z, z, +00:00 or nothing after a
    // bare date.
    const auto year = fixedDigits(s, 0, 4);
    const auto month = fixedDigits(s, 5, 2);
    const auto day = fixedDigits(s, 8, 2);
    // The reads at 5 and 8 succeed only when there are at least ten characters, so
    // short-circuiting keeps the separator checks at 4 and 7 within bounds.
    if (!year || !month || !day || s[4] != '-' || s[7] != '-') return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // ok() refuses impossible dates such as 2026-02-30 or month 13.
    if (!date.ok()) return std::nullopt;
    // sys_days counts days from 1970-01-01, so earlier dates give negative ticks.
    std::int64_t ticks =
        static_cast<std::int64_t>(std::chrono::sys_days(date).time_since_epoch().count()) *
        kTicksPerDay;
    std::size_t pos = 10;
    // A date with nothing after it means midnight UTC.
    if (pos < s.size()) {
        if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
        const auto hour = fixedDigits(s, pos + 1, 2);
        const auto minute = fixedDigits(s, pos + 4, 2);
        const auto second = fixedDigits(s, pos + 7, 2);
        // A successful read of the seconds at pos + 7 guarantees that the characters at pos + 3
        // and pos + 6 exist. Second 60 is refused, so leap seconds cannot be entered.
        if (!hour || !minute || !second || s[pos + 3] != ':' || s[pos + 6] != ':' || *hour > 23 ||
            *minute > 59 || *second > 59)
            return std::nullopt;
        ticks += (*hour * 3600LL + *minute * 60LL + *second) * kTicksPerSecond;
        // pos now points just past "Thh:mm:ss".
        pos += 9;
        if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
            ++pos;
            // Each digit divides the scale by ten, so the first digit is worth 1,000,000 ticks:
            // ".5" adds 5,000,000 and ".1234567" adds 1,234,567.
            std::int64_t scale = kTicksPerSecond;
            std::size_t digits = 0;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                if (++digits > 7) return std::nullopt; // finer than the host's 100 ns
                scale /= 10;
                ticks += (s[pos] - '0') * scale;
                ++pos;
            }
            // A separator with no digits after it, as in "13:45:01.Z", is refused.
            if (digits == 0) return std::nullopt;
        }
        const std::string_view zone = s.substr(pos);
        // Once a time is given, a zone is required, so "2026-12-12T13:45:01" without Z is refused.
        if (zone != "Z" && zone != "z" && zone != "+00:00") return std::nullopt;
    }
    return data::TimePoint(data::Ticks(ticks));
}

std::string formatUuid(const utils::core::Uuid& uuid) {
    std::string out;
    out.reserve(36);
    const auto& raw = uuid.rawData();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A dash goes before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping of hex
        // digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", raw[i]);
    }
    return out;
}

std::string_view qualityName(data::Quality quality) noexcept {
    switch (quality) {
    case data::Quality::kGood: return "good";
    case data::Quality::kGoodWithRemark: return "goodWithRemark";
    case data::Quality::kUncertain: return "uncertain";
    case data::Quality::kBad: return "bad";
    }
    // Reached only for a value outside the four named enumerators.
    return "unknown";
}

std::string formatStatus(std::string_view name, std::uint32_t code) {
    // An empty name shows as "?", and the code is zero-padded to eight upper-case hex digits.
    return fmt::format("{} (0x{:08X})", name.empty() ? std::string_view("?") : name, code);
}

std::string withoutControls(std::string_view text, Tabs tabs) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Each byte is replaced one for one, so the length stays the same; bytes from 0x80 up are
        // left alone, so multi-byte UTF-8 passes through unchanged.
        if ((u < 0x20 && !(c == '\t' && tabs == Tabs::kKeep)) || u == 0x7f) c = '?';
    }
    return out;
}

std::string quoteText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Every byte written is ASCII, part of a well-formed sequence or part of an escape, so the
    // result is valid UTF-8 whatever the input.
    walkUtf8(
        text,
        [&](char c) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The remaining C0 controls and DEL become \xNN, e.g. ESC becomes \x1b.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
                else
                    out += c;
            }
        },
        [&](std::string_view sequence) {
            // C1 controls (U+0080..U+009F) act on terminals like ESC sequences do.
            const auto second = static_cast<unsigned char>(sequence[1]);
            if (sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
                second < 0xA0)
                out += fmt::format("\\u{:04x}", second);
            else
                out += sequence;
        },
        [&](unsigned char byte) { out += fmt::format("\\x{:02x}", byte); });
    out += '"';
    return out;
}

std::string formatValue(const data::Value& value, TextStyle style) {
    const bool json = style == TextStyle::kJson;
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // bool comes first because it is integral too.
            if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_integral_v<T>) {
                return fmt::format("{}", +v); // + shows 8-bit integers as numbers
            } else if constexpr (std::is_floating_point_v<T>) {
                return formatFloating(v, std::is_same_v<T, float>, style);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // In text style strings are escaped by quoteText, while times, UUIDs and qualities
                // stay bare; in JSON all four become JSON strings.
                return json ? jsonString(v) : quoteText(v);
            } else if constexpr (std::is_same_v<T, data::TimePoint>) {
                return json ? jsonString(formatTime(v)) : formatTime(v);
            } else if constexpr (std::is_same_v<T, utils::core::Uuid>) {
                return json ? jsonString(formatUuid(v)) : formatUuid(v);
            } else {
                static_assert(std::is_same_v<T, data::Quality>);
                return json ? jsonString(qualityName(v)) : std::string(qualityName(v));
            }
        },
        value);
}

std::string_view kindName(std::size_t kind) noexcept {
    // Indices past the table give "unknown type" rather than a read out of bounds.
    return kind < kKindNames.size() ? kKindNames[kind] : std::string_view("unknown type");
}

ParsedValue parseValue(std::size_t kind, std::string_view text) {
    // A kind with no parser entry becomes an error message rather than an out-of-bounds call.
    if (kind >= kParsers.size())
        return {std::nullopt, fmt::format("the target takes values of an unknown type ({})", kind)};
    return kParsers[kind](text);
}

} // namespace corvane::host
