/*
 * Tests the JSON the host writes. jsonString escapes any byte string into a JSON literal,
 * utf8SequenceLength decides which byte runs count as UTF-8, JsonObject appends members in call
 * order, and jsonLine renders each output record as one object. Each result is read back with
 * rapidjson in a mode that also validates UTF-8. That checks both the exact text and that a
 * standard reader accepts it.
 */
#include "Json.h"

#include <limits>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "Output.h"

namespace corvane::host {
namespace {

// Parses strictly (no comments, no NaN); null document on malformed text.
rapidjson::Document parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
    // A parse error counts as a test failure, but the document is still returned, so callers go on
    // to check its shape.
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
}

TEST(Json, EscapesStringsIntoValidJson) {
    const struct {
        std::string in;
        std::string literal; // the JSON text
        std::string decoded; // what a JSON reader gets back
    } cases[] = {
        {"plain", "\"plain\"", "plain"},
        {"", "\"\"", ""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\"", "q\"b\\s/"},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
        {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\"", std::string("\0\x01\x1f", 3)},
        {"\x7f", "\"\x7f\"", "\x7f"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        // Bytes that are not UTF-8 become U+FFFD, one per byte.
        {"a\xff"
         "b",
         "\"a\xef\xbf\xbd"
         "b\"",
         "a\xef\xbf\xbd"
         "b"},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\xef\xbf\xbd\xef\xbf\xbd"}, // overlong
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                                 // surrogate
        {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\xef\xbf\xbd\xef\xbf\xbd"}, // cut off
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // > U+10FFFF
    };
    for (const auto& c : cases) {
        const std::string literal = jsonString(c.in);
        EXPECT_EQ(literal, c.literal);
        // The brackets make the lone literal a complete document for the reader.
        const auto d = parse("[" + literal + "]");
        ASSERT_TRUE(d.IsArray() && d[0].IsString()) << literal;
        EXPECT_EQ(std::string(d[0].GetString(), d[0].GetStringLength()), c.decoded) << literal;
    }
}

// Gives the byte count of the well-formed sequence at the offset, or 0 when there is none. The
// zero cases are the kinds the escaping test rejects: stray or missing continuation bytes,
// overlong forms, surrogates and values past the maximum.
TEST(Json, MeasuresWellFormedUtf8Sequences) {
    const struct {
        std::string text;
        std::size_t length;
    } cases[] = {
        {"a", 1},
        {"\xc2\x80", 2},
        {"\xdf\xbf", 2},
        {"\xe0\xa0\x80", 3},
        {"\xef\xbf\xbf", 3},
        {"\xf0\x90\x80\x80", 4},
        {"\xf4\x8f\xbf\xbf", 4},
        {"\x80", 0},
        {"\xc1\xbf", 0},
        {"\xe0\x9f\xbf", 0},
        {"\xed\xa0\x80", 0},
        {"\xf0\x8f\xbf\xbf", 0},
        {"\xf5\x80\x80\x80", 0},
        {"\xc2", 0},
        {"\xe2\x28\xa1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8SequenceLength(c.text, 0), c.length);
}

TEST(Json, BuildsObjectsMemberByMember) {
    // An empty builder gives {}. Members follow call order with no spaces, a value beyond the
    // int32 range keeps all its digits, and raw inserts its text unescaped.
    EXPECT_EQ(JsonObject().str(), "{}");
    EXPECT_EQ(JsonObject()
                  .string("s", "x\"")
                  .integer("i", -5)
                  .integer("u", 4294967295)
                  .boolean("b", false)
                  .null("n")
                  .raw("r", "[1,2]")
                  .str(),
              R"({"s":"x\"","i":-5,"u":4294967295,"b":false,"n":null,"r":[1,2]})");
}

// Builds a time point straight from a tick count.
data::TimePoint at(std::int64_t ticks) { return data::TimePoint(data::Ticks(ticks)); }

// The control byte in element survives the round trip, and the invalid byte in the value comes
// back replaced. A time of 0 is written as null, while a negative count still gives a date.
// updateTime, left unset here, comes out null.
TEST(Json, ValueLinesCarryEveryField) {
    ValueSample s;
    s.time = at(17970831011234567);
    s.element = "plc1/\x01name";
    s.value = data::Value(std::string("bad \xff byte"));
    s.dataType = "string";
    s.quality = data::Quality::kUncertain;
    s.statusCode = 0x40000000;
    s.status = "Uncertain";
    s.sourceTime = at(0);
    s.serverTime = at(-116444736000000000);
    const auto d = parse(jsonLine(s));
    ASSERT_TRUE(d.IsObject());
    EXPECT_STREQ(d["type"].GetString(), "value");
    EXPECT_STREQ(d["time"].GetString(), "2026-12-12T13:45:01.1234567Z");
    EXPECT_STREQ(d["element"].GetString(), "plc1/\x01name");
    EXPECT_STREQ(d["value"].GetString(), "bad \xef\xbf\xbd byte");
    EXPECT_STREQ(d["dataType"].GetString(), "string");
    EXPECT_STREQ(d["quality"].GetString(), "uncertain");
    EXPECT_STREQ(d["status"].GetString(), "Uncertain");
    EXPECT_EQ(d["statusCode"].GetUint(), 0x40000000u);
    EXPECT_TRUE(d["sourceTime"].IsNull()) << "time 0 means nothing arrived yet";
    EXPECT_STREQ(d["serverTime"].GetString(), "1601-01-01T00:00:00.0000000Z");
    EXPECT_TRUE(d["updateTime"].IsNull());
}

// Each value kind, including NaN and infinity, which a JSON number cannot hold, must still give a
// line that parses.
TEST(Json, ValueLinesStayValidForEveryValueType) {
    const data::Value values[] = {data::Value(true),
                                  data::Value(std::int8_t{-1}),
                                  data::Value(std::uint64_t{1} << 63),
                                  data::Value(std::numeric_limits<double>::quiet_NaN()),
                                  data::Value(-std::numeric_limits<float>::infinity()),
                                  data::Value(1e-300),
                                  data::Value(at(5)),
                                  data::Value(utils::core::Uuid()),
                                  data::Value(data::Quality::kBad)};
    for (const auto& v : values) {
        ValueSample s;
        s.element = "p";
        s.value = v;
        EXPECT_TRUE(parse(jsonLine(s)).IsObject());
    }
    // With valueError set and no value, value and statusCode come out null and the error text is
    // carried along.
    ValueSample unreadable;
    unreadable.element = "p";
    unreadable.valueError = "not available yet";
    const auto d = parse(jsonLine(unreadable));
    EXPECT_TRUE(d["value"].IsNull());
    EXPECT_STREQ(d["valueError"].GetString(), "not available yet");
    EXPECT_TRUE(d["statusCode"].IsNull());
}

TEST(Json, ConnectionEventAndWriteLines) {
    const auto connection = parse(jsonLine(ConnectionState{.time = at(0),
                                                           .element = "plc1",
                                                           .statusCode = 0x80AC0000u,
                                                           .status = "BadConnectionRejected",
                                                           .deviceState = false}));
    EXPECT_STREQ(connection["type"].GetString(), "connection");
    EXPECT_STREQ(connection["element"].GetString(), "plc1");
    EXPECT_STREQ(connection["status"].GetString(), "BadConnectionRejected");
    EXPECT_EQ(connection["statusCode"].GetUint(), 0x80AC0000u);
    EXPECT_FALSE(connection["deviceState"].GetBool());

    const auto event =
        parse(jsonLine(EventNote{.time = at(0), .element = "plc1", .event = "disconnected"}));
    EXPECT_STREQ(event["type"].GetString(), "event");
    EXPECT_STREQ(event["event"].GetString(), "disconnected");

    WriteResult ok{.time = at(0),
                   .element = "plc1/speed",
                   .valueText = "12.5",
                   .value = data::Value(12.5),
                   .ok = true,
                   .message = "ok",
                   .code = std::nullopt,
                   .category = {}};
    const auto written = parse(jsonLine(ok));
    EXPECT_STREQ(written["type"].GetString(), "write");
    EXPECT_EQ(written["value"].GetDouble(), 12.5);
    EXPECT_STREQ(written["result"].GetString(), "ok");
    // A successful write reports code 0 even though code is nullopt.
    EXPECT_EQ(written["code"].GetInt(), 0);

    WriteResult refused{
        .time = at(0),
        .element = "plc1/speed",
        .valueText = "12.5",
        .value = data::Value(12.5),
        .ok = false,
        .message = "write refused: Corvane.opcUaClient 8: too many requested values to sent",
        .code = 8,
        .category = "Corvane.opcUaClient"};
    const auto r = parse(jsonLine(refused));
    EXPECT_STREQ(r["result"].GetString(),
                 "write refused: Corvane.opcUaClient 8: too many requested values to sent");
    EXPECT_EQ(r["code"].GetInt(), 8);
    EXPECT_STREQ(r["category"].GetString(), "Corvane.opcUaClient");

    // Positional fields follow the member order of the designated ones above. With no value, value
    // falls back to the typed text, newline included. With no code, code stays null.
    WriteResult unread{at(0), "plc1/speed", "fast\n", {}, false, "not written: ...", {}, {}};
    const auto u = parse(jsonLine(unread));
    EXPECT_STREQ(u["value"].GetString(), "fast\n"); // the text as typed
    EXPECT_TRUE(u["code"].IsNull());
}

} // namespace
} // namespace corvane::host
