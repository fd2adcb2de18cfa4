// Values of every type the plug-in reads, served by node-opcua: scalars and fixed-size arrays
// arrive with the server's value and good quality. The server advertises exactly the URL the model
// names, so these cases depend on nothing but the values.

#include <cfloat>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "InteropFixture.h"
#include "node/ArrayNode.h"
#include "node/ArrayNodeElement.h"

namespace corvane::plugins::opcUaClient::interop {
namespace {

using data::TimePoint;
using data::Value;
using utils::core::Uuid;

// Ticks are 100 ns, so a millisecond is 10,000 of them; fromUnixMilliseconds(1709210096789) gives
// Ticks(17092100967890000), counted from 1970.
constexpr std::int64_t kTicksPerMillisecond = 10'000;
// Negated, this is how far 1601, the start of the UA DateTime range, lies before the 1970 origin
// of TimePoint.
constexpr std::int64_t kUnixEpochAsUaDateTime = 116444736000000000; // 1970 in 100 ns since 1601

TimePoint fromUnixMilliseconds(std::int64_t milliseconds) {
    return TimePoint(data::Ticks(milliseconds * kTicksPerMillisecond));
}

class Reading : public ServerSuite<Reading> {
public:
    // The server replaces {port} with the port it gets, so the URL it advertises is the same one
    // the model connects to.
    static std::vector<std::string> serverArguments() {
        return {"--advertise", "opc.tcp://127.0.0.1:{port}"};
    }
};

// The values server.js starts its variables with.
struct ScalarCase {
    const char* keyword;
    const char* variable;
    Value expected;
};

// keyword is the dataType the node is configured with, variable the name of the server's variable,
// expected the value server.js starts it with.
const ScalarCase kScalars[] = {
    {"SByte", "SByte", std::int8_t{-100}},
    {"Byte", "Byte", std::uint8_t{200}},
    {"Int16", "Int16", std::int16_t{-30000}},
    {"UInt16", "UInt16", std::uint16_t{60000}},
    {"Int32", "Int32", kServedInt32},
    {"UInt32", "UInt32", std::uint32_t{4000000000u}},
    // Beyond 2^53, where a JavaScript number loses digits.
    {"Int64", "Int64", std::int64_t{-9000000000000000000}},
    {"UInt64", "UInt64", std::uint64_t{18000000000000000000u}},
    {"Float", "Float", -3.25f},
    {"Double", "Double", 6.02214076e23},
    {"Bool", "Boolean", true},
    {"String", "String", std::string("Grüße, 世界")},
    {"TimeStamp", "DateTime", fromUnixMilliseconds(1709210096789)},
    {"UUID", "Guid", Uuid::parse("72962b91-fa75-4ae6-8d28-b404dc7daf63")},
};

TEST_F(Reading, ScalarsOfEveryTypeArriveGoodWithTheServersValue) {
    std::vector<std::string> children;
    // Node n<i> reads kScalars[i], so the check below finds each one as "c/n<i>".
    for (std::size_t i = 0; i < std::size(kScalars); ++i)
        children.push_back(
            nodeJson(fmt::format("n{}", i), kScalars[i].variable, kScalars[i].keyword));
    // Taken before the model runs, so later source and server times can be bounded from below.
    const auto before = data::now();
    auto model = runModel(connectionConfig(server().endpointUrl()), children);
    ASSERT_EQ(connectionStatus(*model), "Good") << server().log();

    for (std::size_t i = 0; i < std::size(kScalars); ++i) {
        SCOPED_TRACE(kScalars[i].keyword);
        auto& node = element(*model, fmt::format("c/n{}", i));
        // waitForValue keeps polling until the node holds the expected value; on failure the
        // node's status message explains why.
        EXPECT_TRUE(waitForValue(node, kScalars[i].expected))
            << "status " << get<std::string>(node, "valueStatusMessage");
        EXPECT_EQ(get<data::Quality>(node, "quality"), data::Quality::kGood);
        // node-opcua stamps a value when it is set (at start) and when it is served; both are
        // kept to whole seconds.
        const auto earliest = before - std::chrono::minutes(1);
        for (const char* stamp : {"sourceTime", "serverTime"}) {
            const auto t = get<TimePoint>(node, stamp);
            EXPECT_GE(t, earliest) << stamp;
            EXPECT_LE(t, data::now()) << stamp;
        }
    }
}

// server.js serves each type also as an array of three entries (ArrayDimensions [3]).
struct ArrayCase {
    const char* keyword;
    const char* variable;
    std::vector<Value> expected;
};

// Each array holds the type's extremes, and a middle value where the type has them, so the
// conversion is checked at both ends of its range.
std::vector<ArrayCase> arrayCases() {
    using I8 = std::numeric_limits<std::int8_t>;
    using I16 = std::numeric_limits<std::int16_t>;
    using I32 = std::numeric_limits<std::int32_t>;
    using I64 = std::numeric_limits<std::int64_t>;
    return {
        {"SByte", "SByteArray", {I8::min(), std::int8_t{0}, I8::max()}},
        {"Byte", "ByteArray", {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{255}}},
        {"Int16", "Int16Array", {I16::min(), std::int16_t{0}, I16::max()}},
        {"UInt16", "UInt16Array", {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{65535}}},
        {"Int32", "Int32Array", {I32::min(), std::int32_t{0}, I32::max()}},
        {"UInt32", "UInt32Array", {std::uint32_t{0}, std::uint32_t{1}, std::uint32_t{4294967295u}}},
        {"Int64", "Int64Array", {I64::min(), std::int64_t{0}, I64::max()}},
        {"UInt64",
         "UInt64Array",
         {std::uint64_t{0}, std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()}},
        {"Float", "FloatArray", {0.5f, -1.5f, 1e10f}},
        {"Double", "DoubleArray", {-0.125, 2.5e-300, DBL_MAX}},
        {"Bool", "BooleanArray", {true, false, true}},
        {"String", "StringArray", {std::string(), std::string("a"), std::string("Ünïcödé")}},
        // 1601-01-01, the smallest DateTime, then 1970 and the first second past 2^31 s.
        {"TimeStamp",
         "DateTimeArray",
         {TimePoint(data::Ticks(-kUnixEpochAsUaDateTime)), TimePoint(),
          fromUnixMilliseconds(2147483648000)}},
        {"UUID",
         "GuidArray",
         {Uuid(), Uuid::parse("00112233-4455-6677-8899-aabbccddeeff"),
          Uuid::parse("ffffffff-ffff-ffff-ffff-ffffffffffff")}},
    };
}

// An entry counts only with valueStatus 0 and good quality; any other entry becomes nullopt, so a
// bad entry never matches the expected vector even when its stale value equals the one expected.
std::vector<std::optional<Value>> entriesOf(const ArrayNode& array) {
    std::vector<std::optional<Value>> values;
    for (const auto& entry : array.elements()) {
        const bool good = get<std::uint32_t>(*entry, "valueStatus") == 0 &&
                          get<data::Quality>(*entry, "quality") == data::Quality::kGood;
        values.push_back(good ? valueOf(*entry) : std::nullopt);
    }
    return values;
}

TEST_F(Reading, ArraysOfEveryTypeArriveEntryByEntry) {
    const auto cases = arrayCases();
    std::vector<std::string> children;
    for (std::size_t i = 0; i < cases.size(); ++i)
        children.push_back(arrayNodeJson(fmt::format("a{}", i), cases[i].variable, cases[i].keyword,
                                         cases[i].expected.size()));
    auto model = runModel(connectionConfig(server().endpointUrl()), children);
    ASSERT_EQ(connectionStatus(*model), "Good") << server().log();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].keyword);
        // The reference cast throws std::bad_cast when the element is not an ArrayNode.
        const auto& array = dynamic_cast<ArrayNode&>(element(*model, fmt::format("c/a{}", i)));
        // The expected values are wrapped in optionals so they can be compared with entriesOf.
        const std::vector<std::optional<Value>> expected(cases[i].expected.begin(),
                                                         cases[i].expected.end());
        // Polls until every entry is good and holds its value, or until kDeadline passes; on
        // failure the first entry's status message is shown.
        EXPECT_TRUE(
            corvane::testing::waitUntil([&] { return entriesOf(array) == expected; }, kDeadline))
            << "status " << get<std::string>(*array.elements().at(0), "valueStatusMessage");
    }
}

} // namespace
} // namespace corvane::plugins::opcUaClient::interop
