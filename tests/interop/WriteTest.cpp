// Set-points written through the host reach node-opcua as values of the variable's own type:
// the server copies each written value into an echo variable, which the test reads back through a
// second node.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "InteropFixture.h"

namespace corvane::plugins::opcUaClient::interop {
namespace {

using data::TimePoint;
using data::Value;
using utils::core::Uuid;

class Writing : public ServerSuite<Writing> {
public:
    static std::vector<std::string> serverArguments() {
        return {"--advertise", "opc.tcp://127.0.0.1:{port}"};
    }
};

// `type` names the server's <type>SetPoint and <type>Echo; `initial` is what server.js starts
// both with, `written` differs from it.
struct WriteCase {
    const char* keyword;
    const char* type;
    Value initial;
    Value written;
};

std::vector<WriteCase> writeCases() {
    using I64 = std::numeric_limits<std::int64_t>;
    return {
        {"SByte", "SByte", std::int8_t{-100}, std::numeric_limits<std::int8_t>::min()},
        {"Byte", "Byte", std::uint8_t{200}, std::uint8_t{255}},
        {"Int16", "Int16", std::int16_t{-30000}, std::int16_t{32767}},
        {"UInt16", "UInt16", std::uint16_t{60000}, std::uint16_t{65535}},
        {"Int32", "Int32", kServedInt32, std::int32_t{7}},
        {"UInt32", "UInt32", std::uint32_t{4000000000u}, std::uint32_t{4294967295u}},
        {"Int64", "Int64", std::int64_t{-9000000000000000000}, I64::min()},
        {"UInt64", "UInt64", std::uint64_t{18000000000000000000u},
         std::numeric_limits<std::uint64_t>::max()},
        {"Float", "Float", -3.25f, -0.375f},
        {"Double", "Double", 6.02214076e23, 1e-300},
        {"Bool", "Boolean", true, false},
        {"String", "String", std::string("Grüße, 世界"), std::string("a\0ü", 4)},
        {"TimeStamp", "DateTime", TimePoint(data::Ticks(17092100967890000)),
         TimePoint(data::Ticks(17000000001234567))},
        {"UUID", "Guid", Uuid::parse("72962b91-fa75-4ae6-8d28-b404dc7daf63"),
         Uuid::parse("aabbccdd-eeff-0011-2233-445566778899")},
    };
}

TEST_F(Writing, SetPointsOfEveryTypeReachTheServer) {
    const auto cases = writeCases();
    std::vector<std::string> children;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        children.push_back(nodeJson(fmt::format("set{}", i),
                                    fmt::format("{}SetPoint", cases[i].type), cases[i].keyword,
                                    R"(["Read","Write"])"));
        children.push_back(nodeJson(fmt::format("echo{}", i), fmt::format("{}Echo", cases[i].type),
                                    cases[i].keyword));
    }
    auto model = runModel(connectionConfig(server().endpointUrl()), children);
    ASSERT_EQ(connectionStatus(*model), "Good") << server().log();
    auto setPoint = [&](std::size_t i) -> skill::Element& {
        return element(*model, fmt::format("c/set{}", i));
    };
    auto echo = [&](std::size_t i) -> skill::Element& {
        return element(*model, fmt::format("c/echo{}", i));
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].keyword);
        ASSERT_TRUE(waitForValue(setPoint(i), cases[i].initial));
        ASSERT_TRUE(waitForValue(echo(i), cases[i].initial));
    }

    // The connection queues ten writes at most and refuses more; a refused one is tried again.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].keyword);
        const auto handle = corvane::testing::writeHandle(setPoint(i));
        ASSERT_TRUE(handle);
        std::error_code error;
        corvane::testing::waitUntil([&] { return !(error = handle->write(cases[i].written)); },
                                    kDeadline);
        EXPECT_EQ(error, std::error_code()) << error.message();
    }
    // The server took each write as its variable's type: it refuses any other, and the echo
    // then never changes.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].keyword);
        EXPECT_TRUE(waitForValue(echo(i), cases[i].written))
            << "echo status " << get<std::string>(echo(i), "valueStatusMessage");
        EXPECT_TRUE(waitForValue(setPoint(i), cases[i].written));
    }
}

} // namespace
} // namespace corvane::plugins::opcUaClient::interop
