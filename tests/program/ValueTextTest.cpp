/*
 * Tests the conversions between values and text, for people and for JSON. Times are counts of 100
 * ns ticks from 1970: formatTime writes them as ISO UTC, and parseTime reads them back.
 * formatValue writes every Value alternative in text or JSON style. parseValue turns text into the
 * alternative a kind index names, or gives an error message. Format-then-parse round trips tie the
 * two sides together, down to the stored bits of floating-point values. quoteText, kindName and
 * formatStatus are checked for their exact output.
 */
#include "ValueText.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace corvane::host {
namespace {

using data::Quality;
using data::TimePoint;
using data::Value;

// Builds a TimePoint from a raw tick count. The cases show one tick is 100 ns (1 gives .0000001)
// and 0 is 1970-01-01T00:00:00Z.
TimePoint ticks(std::int64_t n) { return TimePoint(data::Ticks(n)); }

// The index that parseValue and kindName take for a C++ type, matching the alternative index of a
// Value holding that type.
template <class T>
constexpr std::size_t kind = data::kKindOf<T>;

// Seven fraction digits give one digit per 100 ns tick. Negative ticks are floored into the
// previous second: -1 prints 23:59:59.9999999 on 1969-12-31, not a negative fraction. 951782400 s
// is the leap day 2000-02-29, and 253402300799 s plus 9999999 ticks is the last tick of the year
// 9999.
TEST(ValueText, FormatsTimesAsIsoWithSevenFractionDigits) {
    const struct {
        std::int64_t ticks;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.0000000Z"},
        {1, "1970-01-01T00:00:00.0000001Z"},
        {-1, "1969-12-31T23:59:59.9999999Z"},
        {-116444736000000000, "1601-01-01T00:00:00.0000000Z"}, // an OPC UA DateTime of 0
        {17970831011234567, "2026-12-12T13:45:01.1234567Z"},
        {951782400LL * 10000000, "2000-02-29T00:00:00.0000000Z"},
        {253402300799LL * 10000000 + 9999999, "9999-12-31T23:59:59.9999999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatTime(ticks(c.ticks)), c.text) << c.ticks;
}

// Each formatted time must parse to its own tick count, including the negative values before 1970
// and 1601.
TEST(ValueText, ParsesIsoTimesBackToTheSameTicks) {
    for (std::int64_t t : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1},
                           std::int64_t{-116444736000000000}, std::int64_t{17970831011234567}}) {
        const auto parsed = parseTime(formatTime(ticks(t)));
        ASSERT_TRUE(parsed) << t;
        EXPECT_EQ(parsed->time_since_epoch().count(), t);
    }
}

// Accepted: a space or T between date and time, a lower-case z, a +00:00 offset, a date alone
// (midnight), and surrounding spaces. For example, "2026-12-12" is 17970336000000000, which is
// 49501 s (13:45:01) before the first case. Refused: a missing zone, any non-zero offset, more
// than seven fraction digits, an empty fraction, impossible dates or times, two-digit years and
// empty text.
TEST(ValueText, ParsesTheUsualSpellingsOfATime) {
    const struct {
        const char* text;
        std::optional<std::int64_t> ticks;
    } cases[] = {
        {"2026-12-12T13:45:01Z", 17970831010000000},
        {"2026-12-12T13:45:01.5Z", 17970831015000000},
        {"2026-12-12 13:45:01.1234567z", 17970831011234567},
        {"2026-12-12T13:45:01+00:00", 17970831010000000},
        {"2026-12-12", 17970336000000000},
        {"  1970-01-01T00:00:00Z  ", 0},
        {"2026-12-12T13:45:01", std::nullopt},           // no zone: local time is ambiguous
        {"2026-12-12T13:45:01.12345678Z", std::nullopt}, // finer than 100 ns
        {"2026-12-12T13:45:01.Z", std::nullopt},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-12-12T24:00:00Z", std::nullopt},
        {"2026-12-12T13:60:00Z", std::nullopt},
        {"2026-12-12T13:45:01+01:00", std::nullopt},
        {"26-12-12T13:45:01Z", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseTime(c.text);
        // The presence check comes first and is fatal, so *c.ticks is read only when both sides
        // hold a value.
        ASSERT_EQ(parsed.has_value(), c.ticks.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->time_since_epoch().count(), *c.ticks) << c.text;
        }
    }
}

// Numbers look the same in both styles, and floats print at their shortest, so 0.1f gives "0.1".
// NaN and the infinities are bare nan or inf in text but quoted strings in JSON, which has no
// literal for them. Times, UUIDs and qualities are bare in text and quoted in JSON. Strings are
// quoted and escaped in both. A UUID always prints in lower case.
TEST(ValueText, FormatsEveryValueTypeForPeopleAndForJson) {
    const auto uuid = *utils::core::Uuid::fromString("00112233-4455-6677-8899-AABBCCDDEEFF");
    const struct {
        Value value;
        const char* text;
        const char* json;
    } cases[] = {
        {Value(true), "true", "true"},
        {Value(false), "false", "false"},
        {Value(std::int8_t{-128}), "-128", "-128"},
        {Value(std::uint8_t{255}), "255", "255"},
        {Value(std::int16_t{-2}), "-2", "-2"},
        {Value(std::uint16_t{65535}), "65535", "65535"},
        {Value(std::int32_t{42}), "42", "42"},
        {Value(std::uint32_t{4294967295u}), "4294967295", "4294967295"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808",
         "-9223372036854775808"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615",
         "18446744073709551615"},
        {Value(0.1f), "0.1", "0.1"},
        {Value(0.1), "0.1", "0.1"},
        {Value(1e300), "1e+300", "1e+300"},
        {Value(-0.0), "-0", "-0"},
        {Value(std::numeric_limits<double>::quiet_NaN()), "nan", "\"NaN\""},
        {Value(std::numeric_limits<float>::infinity()), "inf", "\"Infinity\""},
        {Value(-std::numeric_limits<double>::infinity()), "-inf", "\"-Infinity\""},
        {Value(std::string("a \"b\"\n")), "\"a \\\"b\\\"\\n\"", "\"a \\\"b\\\"\\n\""},
        {Value(std::string("")), "\"\"", "\"\""},
        {Value(ticks(1)), "1970-01-01T00:00:00.0000001Z", "\"1970-01-01T00:00:00.0000001Z\""},
        {Value(uuid), "00112233-4455-6677-8899-aabbccddeeff",
         "\"00112233-4455-6677-8899-aabbccddeeff\""},
        {Value(Quality::kGood), "good", "\"good\""},
        {Value(Quality::kGoodWithRemark), "goodWithRemark", "\"goodWithRemark\""},
        {Value(Quality::kUncertain), "uncertain", "\"uncertain\""},
        {Value(Quality::kBad), "bad", "\"bad\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatValue(c.value, TextStyle::kText), c.text) << c.text;
        EXPECT_EQ(formatValue(c.value, TextStyle::kJson), c.json) << c.json;
    }
}

// memcmp compares the stored bits, so the text must carry every digit needed to rebuild the value
// exactly. This includes the largest double, the smallest subnormals and values such as
// 0.30000000000000004 that sit one step from a shorter number.
TEST(ValueText, FloatingPointTextReadsBackBitForBit) {
    const double doubles[] = {0.1,         1.0 / 3, 2.5e-308,           1.7976931348623157e308,
                              -123456.789, 5e-324,  0.30000000000000004};
    for (double d : doubles) {
        // The value is written in text style and read back as the same kind it was written from.
        const auto parsed = parseValue(kind<double>, formatValue(Value(d), TextStyle::kText));
        ASSERT_TRUE(parsed.value) << d << ": " << parsed.error;
        EXPECT_EQ(std::memcmp(&std::get<double>(*parsed.value), &d, sizeof d), 0) << d;
    }
    const float floats[] = {0.1f, 1.0f / 3, 3.4028235e38f, 1e-45f, 16777217.0f};
    for (float f : floats) {
        const auto parsed = parseValue(kind<float>, formatValue(Value(f), TextStyle::kText));
        ASSERT_TRUE(parsed.value) << f << ": " << parsed.error;
        EXPECT_EQ(std::memcmp(&std::get<float>(*parsed.value), &f, sizeof f), 0) << f;
    }
}

// Integers accept surrounding spaces, a leading + and a signed 0x hex form, so -0x80000000 is the
// Int32 minimum. The range is checked after reading, and the message names the type and, for small
// types, its bounds. "-0" is 0 even for Byte. Strings are kept untrimmed. A time takes either ISO
// text or a raw tick count. An unknown kind such as 99 gives "unknown type", and each error is
// matched as a substring of the message.
TEST(ValueText, ParsesTypedTextForEachKindOfTarget) {
    const auto uuid = *utils::core::Uuid::fromString("00112233-4455-6677-8899-aabbccddeeff");
    const struct {
        std::size_t kind;
        const char* text;
        std::optional<Value> value;
        const char* error; // a part of the message when refused
    } cases[] = {
        {kind<std::int32_t>, "42", Value(std::int32_t{42}), ""},
        {kind<std::int32_t>, " -42 ", Value(std::int32_t{-42}), ""},
        {kind<std::int32_t>, "+7", Value(std::int32_t{7}), ""},
        {kind<std::int32_t>, "0x7FFFFFFF", Value(std::int32_t{2147483647}), ""},
        {kind<std::int32_t>, "-0x80000000", Value(std::int32_t{-2147483647 - 1}), ""},
        {kind<std::int32_t>, "2147483648", std::nullopt, "out of range for Int32"},
        {kind<std::int32_t>, "1.5", std::nullopt, "\"1.5\" is not an integer"},
        {kind<std::int32_t>, "", std::nullopt, "is not an integer"},
        {kind<std::int32_t>, "0x", std::nullopt, "is not an integer"},
        {kind<std::int32_t>, "12abc", std::nullopt, "is not an integer"},
        {kind<std::int8_t>, "-128", Value(std::int8_t{-128}), ""},
        {kind<std::int8_t>, "-129", std::nullopt, "out of range for SByte (-128 to 127)"},
        {kind<std::uint8_t>, "255", Value(std::uint8_t{255}), ""},
        {kind<std::uint8_t>, "256", std::nullopt, "out of range for Byte (0 to 255)"},
        {kind<std::uint8_t>, "-1", std::nullopt, "out of range for Byte"},
        {kind<std::uint8_t>, "-0", Value(std::uint8_t{0}), ""},
        {kind<std::int16_t>, "-32768", Value(std::int16_t{-32768}), ""},
        {kind<std::uint16_t>, "0xffff", Value(std::uint16_t{65535}), ""},
        {kind<std::uint32_t>, "4294967295", Value(std::uint32_t{4294967295u}), ""},
        {kind<std::int64_t>, "-9223372036854775808",
         Value(std::numeric_limits<std::int64_t>::min()), ""},
        {kind<std::int64_t>, "9223372036854775808", std::nullopt, "out of range for Int64"},
        {kind<std::uint64_t>, "18446744073709551615",
         Value(std::numeric_limits<std::uint64_t>::max()), ""},
        {kind<std::uint64_t>, "18446744073709551616", std::nullopt, "out of range for UInt64"},
        {kind<double>, "12.5", Value(12.5), ""},
        {kind<double>, "-1e-3", Value(-1e-3), ""},
        {kind<double>, "+2", Value(2.0), ""},
        {kind<double>, "inf", Value(std::numeric_limits<double>::infinity()), ""},
        {kind<double>, "1e999", std::nullopt, "out of range for Double"},
        {kind<double>, "twelve", std::nullopt, "\"twelve\" is not a number"},
        {kind<double>, "1,5", std::nullopt, "is not a number"},
        {kind<float>, "0.1", Value(0.1f), ""},
        {kind<float>, "1e39", std::nullopt, "out of range for Float"},
        {kind<bool>, "true", Value(true), ""},
        {kind<bool>, "FALSE", Value(false), ""},
        {kind<bool>, "1", Value(true), ""},
        {kind<bool>, "0", Value(false), ""},
        {kind<bool>, "yes", std::nullopt, "is not a bool (use true, false, 1 or 0)"},
        {kind<std::string>, "  two words ", Value(std::string("  two words ")), ""},
        {kind<std::string>, "", Value(std::string()), ""},
        {kind<TimePoint>, "1970-01-01T00:00:01Z", Value(ticks(10000000)), ""},
        {kind<TimePoint>, "-116444736000000000", Value(ticks(-116444736000000000)), ""},
        {kind<TimePoint>, "noon", std::nullopt, "is not a time"},
        {kind<utils::core::Uuid>, "00112233-4455-6677-8899-AABBCCDDEEFF", Value(uuid), ""},
        {kind<utils::core::Uuid>, "{00112233-4455-6677-8899-aabbccddeeff}", Value(uuid), ""},
        {kind<utils::core::Uuid>, "00112233445566778899aabbccddeeff", std::nullopt,
         "is not a UUID"},
        {kind<Quality>, "uncertain", Value(Quality::kUncertain), ""},
        {kind<Quality>, "so-so", std::nullopt, "is not a quality"},
        {99, "1", std::nullopt, "unknown type"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseValue(c.kind, c.text);
        // The label names the target kind and the input text, so a failure shows which conversion
        // went wrong.
        const std::string where = std::string(kindName(c.kind)) + " <- \"" + c.text + "\"";
        ASSERT_EQ(parsed.value.has_value(), c.value.has_value()) << where << ": " << parsed.error;
        if (c.value) {
            // The alternative index is checked on its own, so an Int32 42 parsed as some other
            // integer type is reported as a type mismatch, not only as an unequal value.
            EXPECT_EQ(parsed.value->index(), c.value->index()) << where;
            EXPECT_EQ(*parsed.value, *c.value) << where;
        } else {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos)
                << where << ": " << parsed.error;
        }
    }
}

// These names match the dataType spellings in a model file, such as Int32 and TimeStamp, and
// differ from the C++ types: int8_t is SByte, TimePoint is TimeStamp and Uuid is UUID.
TEST(ValueText, NamesTheKindsAsTheModelFileDoes) {
    EXPECT_EQ(kindName(kind<bool>), "Bool");
    EXPECT_EQ(kindName(kind<std::int8_t>), "SByte");
    EXPECT_EQ(kindName(kind<std::uint64_t>), "UInt64");
    EXPECT_EQ(kindName(kind<float>), "Float");
    EXPECT_EQ(kindName(kind<TimePoint>), "TimeStamp");
    EXPECT_EQ(kindName(kind<utils::core::Uuid>), "UUID");
    EXPECT_EQ(kindName(kind<Quality>), "Quality");
}

TEST(ValueText, QuotesTextSoThatNoByteReachesTheTerminalRaw) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"tab\there", "\"tab\\there\""},
        {"cr\r lf\n", "\"cr\\r lf\\n\""},
        {"quote \" backslash \\", "\"quote \\\" backslash \\\\\""},
        {"\x1b[2J", "\"\\x1b[2J\""},
        {std::string("nul\0byte", 8), "\"nul\\x00byte\""},
        {"del\x7f", "\"del\\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""}, // UTF-8 stays readable
        {"\xc2\x9b"
         "31m",
         "\"\\u009b31m\""},                      // a C1 control (CSI) does not
        {"bad \xff\xfe", "\"bad \\xff\\xfe\""},  // bytes that are not UTF-8
        {"\xc3", "\"\\xc3\""},                   // a cut-off sequence
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""}, // an encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(quoteText(c.in), c.out) << c.out;
}

// The name comes first, then the code as 0x with eight upper-case hex digits. An empty name is
// shown as "?".
TEST(ValueText, FormatsStatusCodesWithNameAndHex) {
    EXPECT_EQ(formatStatus("Good", 0), "Good (0x00000000)");
    EXPECT_EQ(formatStatus("BadConnectionRejected", 0x80AC0000),
              "BadConnectionRejected (0x80AC0000)");
    EXPECT_EQ(formatStatus("", 0x80000000), "? (0x80000000)");
}

} // namespace
} // namespace corvane::host
