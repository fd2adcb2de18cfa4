// End to end: a model with one connection and its nodes, realized, prepared and torn down the
// way the host does it, against the in-process test server. Every wait is on a condition with a
// deadline.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/ErrorCategory.h"
#include "connection/BoundedConnect.h"
#include "connection/Clock.h"
#include "connection/Connection.h"
#include "HostHarness.h"
#include "RequestTap.h"
#include "TestServer.h"
#include "WaitUntil.h"
#include "corvane/host/Model.h"

namespace corvane::plugins::opcUaClient {
namespace {

using namespace std::chrono_literals;
using corvane::testing::EventLog;
using corvane::testing::eventOf;
using corvane::testing::TestServer;
using corvane::testing::Variant;
using corvane::testing::waitUntil;
using data::TimePoint;
using utils::core::Uuid;

constexpr auto kDeadline = 5s;
constexpr std::uint32_t kBad = 0x80000000;
constexpr std::uint32_t kBadNodeIdUnknown = 0x80340000;
constexpr std::uint32_t kBadTypeMismatch = 0x80740000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr UA_DateTime kUnixEpoch = 116444736000000000; // as a UA_DateTime

const std::vector<std::string> kConnected{"plc:connected"};
const std::vector<std::string> kConnectedThenLost{"plc:connected", "plc:disconnected"};

// A loopback port that accepts TCP connections but speaks no OPC UA. It counts every connection
// attempt that a client makes, and closes each at once or, while holding, keeps it open until
// release(), so that the attempt stays in progress.
class CountingListener {
public:
    CountingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw std::runtime_error("CountingListener: cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { acceptLoop(); });
    }
    ~CountingListener() {
        stop_ = true;
        thread_.join();
        release();
        ::close(fd_);
    }
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    std::string endpointUrl() const { return fmt::format("opc.tcp://127.0.0.1:{}", port_); }
    std::size_t accepted() const { return accepted_.load(); }
    void hold(bool on) { holding_ = on; }
    void release() {
        std::lock_guard lock(mutex_);
        for (int fd : held_) ::close(fd);
        held_.clear();
    }

private:
    void acceptLoop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (holding_) {
                std::lock_guard lock(mutex_);
                held_.push_back(fd);
            } else {
                ::close(fd);
            }
            ++accepted_;
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> holding_{false};
    std::atomic<std::size_t> accepted_{0};
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread thread_;
};

struct NodeConfig {
    std::string name; // the server variable ns=1;s=<name>, and the element's name
    std::string dataType;
};

std::string modelText(std::string_view connectionConfig, const std::vector<NodeConfig>& nodes) {
    std::string children;
    for (const auto& node : nodes) {
        if (!children.empty()) children += ",\n";
        children += fmt::format(R"({{"name": "{0}", "class": "Node", "config": {{
            "nodeId": "ns=1;s={0}", "dataType": "{1}", "accessLevel": ["Read", "Write"]}}}})",
                                node.name, node.dataType);
    }
    return fmt::format(R"({{"elements": [{{"name": "plc", "skill": "OPCUAClient",
        "class": "Connection", "config": {}, "children": [{}]}}]}})",
                       connectionConfig, children);
}

std::string endpointConfig(const std::string& url) {
    return fmt::format(R"({{"endpointUrl": "{}"}})", url);
}

template <class T>
T get(skill::Element& element, std::string_view attribute) {
    const auto value = corvane::testing::read<T>(element, attribute);
    if (!value) throw std::logic_error(fmt::format("cannot read \"{}\"", attribute));
    return *value;
}

data::Value valueOf(skill::Element& element) {
    const auto handle = corvane::testing::readHandle(element, model::Attribute::kValue.name);
    data::Value value;
    if (!handle || handle->read(value) != data::ReadHandle::Error::kNone)
        throw std::logic_error("cannot read the value");
    return value;
}

// Time points as tick counts, so that a failure prints them readably.
std::int64_t ticks(TimePoint t) { return t.time_since_epoch().count(); }

std::int64_t commitTicks(skill::Element& element, std::string_view attribute) {
    return ticks(corvane::testing::readHandle(element, attribute)->commitTime());
}

bool wholeSeconds(TimePoint t) { return t.time_since_epoch().count() % kTicksPerSecond == 0; }

// The plug-in's own lines in captured standard error; a sanitizer may write there too.
std::vector<std::string> pluginLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find("OPC UA") != std::string::npos) out.push_back(line);
    return out;
}

std::chrono::milliseconds elapsedSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// The real clocks shifted by an offset that the test advances.
class AdvancingClock final : public Clock {
public:
    data::TimePoint now() const noexcept override { return data::now() + data::Ticks(offset_); }
    Steady::time_point steadyNow() const noexcept override {
        return Steady::now() + std::chrono::duration_cast<Steady::duration>(data::Ticks(offset_));
    }
    void advance(data::Ticks by) noexcept { offset_ += by.count(); }

private:
    std::atomic<data::Ticks::rep> offset_{0};
};

// One connection "plc" with its nodes "plc/<name>", driven as the host drives it. The model is
// the last member, so its teardown (which raises events) runs while the log still listens.
class Runtime : public ::testing::Test {
protected:
    // Creates, loads and realizes the model and watches the connection's events; prepare is
    // left to the test.
    void build(const std::vector<NodeConfig>& nodes, std::string config = {}) {
        if (config.empty()) config = endpointConfig(server.endpointUrl());
        model = host::Model::fromString(modelText(config, nodes));
        model->realize();
        events.watch(connection(), "plc");
    }
    void start(const std::vector<NodeConfig>& nodes) {
        build(nodes);
        model->prepare();
    }
    // An Int32 node "speed" (1) served through a tap, prepared.
    std::unique_ptr<corvane::testing::RequestTap> startSpeedThroughTap() {
        server.addScalar("speed", std::int32_t{1});
        server.start();
        auto tap = std::make_unique<corvane::testing::RequestTap>(server.port());
        build({{"speed", "Int32"}}, endpointConfig(tap->endpointUrl()));
        model->prepare();
        return tap;
    }

    skill::Element& connection() const { return *model->find("plc")->element; }
    skill::Element& node(std::string_view name) const {
        return *model->find(fmt::format("plc/{}", name))->element;
    }
    process::Task& reconnectTask() const {
        return *model->tasks(process::Task::kReconnect).at(0).second;
    }
    std::uint32_t valueStatus(std::string_view name) const {
        return get<std::uint32_t>(node(name), "valueStatus");
    }
    bool waitForStatus(std::string_view name, std::uint32_t status) const {
        return waitUntil([&] { return valueStatus(name) == status; }, kDeadline);
    }
    template <class T>
    bool waitForValue(std::string_view name, const T& value) const {
        return waitUntil(
            [&] {
                return valueStatus(name) == 0 &&
                       corvane::testing::readValue<T>(node(name)) == std::optional<T>(value);
            },
            kDeadline);
    }

    TestServer server;
    EventLog events;
    std::unique_ptr<host::Model> model;
};

// ---- Values ----

struct TypeCase {
    const char* dataType;
    Variant first, second; // as the server serves them
    data::Value expectedFirst, expectedSecond;
};

std::vector<TypeCase> typeCases() {
    using corvane::testing::DateTime;
    const UA_Guid guid{
        0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    const std::string withZero("a\0b", 3);
    return {
        {"SByte", Variant::of(std::int8_t{-8}), Variant::of(std::int8_t{7}), std::int8_t{-8},
         std::int8_t{7}},
        {"Byte", Variant::of(std::uint8_t{200}), Variant::of(std::uint8_t{1}), std::uint8_t{200},
         std::uint8_t{1}},
        {"Int16", Variant::of(std::int16_t{-30000}), Variant::of(std::int16_t{12}),
         std::int16_t{-30000}, std::int16_t{12}},
        {"UInt16", Variant::of(std::uint16_t{60000}), Variant::of(std::uint16_t{3}),
         std::uint16_t{60000}, std::uint16_t{3}},
        {"Int32", Variant::of(std::int32_t{-2000000000}), Variant::of(std::int32_t{5}),
         std::int32_t{-2000000000}, std::int32_t{5}},
        {"UInt32", Variant::of(std::uint32_t{4000000000u}), Variant::of(std::uint32_t{6}),
         std::uint32_t{4000000000u}, std::uint32_t{6}},
        {"Int64", Variant::of(std::int64_t{-9000000000000}), Variant::of(std::int64_t{7}),
         std::int64_t{-9000000000000}, std::int64_t{7}},
        {"UInt64", Variant::of(std::uint64_t{18000000000000000000u}), Variant::of(std::uint64_t{8}),
         std::uint64_t{18000000000000000000u}, std::uint64_t{8}},
        {"Float", Variant::of(1.5f), Variant::of(-0.25f), 1.5f, -0.25f},
        {"Double", Variant::of(-2.75), Variant::of(1e300), -2.75, 1e300},
        {"Bool", Variant::of(true), Variant::of(false), true, false},
        {"String", Variant::of(std::string("Grüße")), Variant::of(withZero), std::string("Grüße"),
         withZero},
        {"TimeStamp", Variant::of(DateTime{kUnixEpoch + 1}), Variant::of(DateTime{0}),
         TimePoint(data::Ticks(1)), TimePoint(data::Ticks(-kUnixEpoch))},
        {"UUID", Variant::of(guid), Variant::of(UA_Guid{}),
         Uuid::parse("00112233-4455-6677-8899-aabbccddeeff"), Uuid()},
    };
}

TEST_F(Runtime, ValuesOfEveryTypeArriveAndFollowTheServer) {
    const auto cases = typeCases();
    std::vector<NodeConfig> nodes;
    for (const auto& c : cases) {
        server.addVariable(c.dataType, c.first.raw());
        nodes.push_back({c.dataType, c.dataType});
    }
    server.start();
    start(nodes);

    const auto earliest = ticks(data::now() - 60s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataType);
        auto& n = node(c.dataType);
        ASSERT_TRUE(waitForStatus(c.dataType, 0));
        EXPECT_EQ(valueOf(n), c.expectedFirst);
        EXPECT_EQ(get<data::Quality>(n, "quality"), data::Quality::kGood);
        EXPECT_EQ(get<std::string>(n, "valueStatusMessage"), "Good");
        for (const char* stamp : {"serverTime", "sourceTime"}) {
            const auto t = get<TimePoint>(n, stamp);
            EXPECT_TRUE(wholeSeconds(t)) << stamp;
            EXPECT_GE(ticks(t), earliest) << stamp;
            EXPECT_LE(ticks(t), ticks(data::now())) << stamp;
        }
    }

    // A source time stamp with a fraction of a second arrives cut to whole seconds.
    const UA_DateTime source = kUnixEpoch + 1'700'000'000 * kTicksPerSecond + 9'000'000;
    for (const auto& c : cases) {
        UA_DataValue value;
        UA_DataValue_init(&value);
        value.value = c.second.raw(); // borrowed
        value.hasValue = true;
        value.sourceTimestamp = source;
        value.hasSourceTimestamp = true;
        server.setDataValue(c.dataType, value);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataType);
        auto& n = node(c.dataType);
        EXPECT_TRUE(waitUntil([&] { return valueOf(n) == c.expectedSecond; }, kDeadline));
        EXPECT_EQ(valueStatus(c.dataType), 0u);
        EXPECT_EQ(ticks(get<TimePoint>(n, "sourceTime")), 1'700'000'000 * kTicksPerSecond);
    }
}

TEST_F(Runtime, TypeMismatchKeepsThePreviousValue) {
    server.addVariable("counter", Variant::of(std::int32_t{7}).raw(), true, /*allowAnyType=*/true);
    server.start();
    start({{"counter", "Int32"}});
    ASSERT_TRUE(waitForValue("counter", std::int32_t{7}));

    server.setScalar("counter", 2.5);
    ASSERT_TRUE(waitForStatus("counter", kBadTypeMismatch));
    auto& n = node("counter");
    EXPECT_EQ(get<std::string>(n, "valueStatusMessage"), "BadTypeMismatch");
    EXPECT_EQ(get<data::Quality>(n, "quality"), data::Quality::kBad);
    EXPECT_EQ(corvane::testing::readValue<std::int32_t>(n), 7);

    // The node recovers with the next value of its own type.
    server.setScalar("counter", std::int32_t{8});
    EXPECT_TRUE(waitForValue("counter", std::int32_t{8}));
}

TEST_F(Runtime, UnknownNodeShowsItsFailureWhileTheOthersDeliver) {
    server.addScalar("first", std::int32_t{1});
    server.addScalar("third", std::int32_t{3});
    server.start();
    ::testing::internal::CaptureStderr();
    start({{"first", "Int32"}, {"missing", "Int32"}, {"third", "Int32"}});

    // prepare returns after the items were created: the refusal is already visible.
    EXPECT_EQ(valueStatus("missing"), kBadNodeIdUnknown);
    EXPECT_TRUE(waitForValue("first", std::int32_t{1}));
    EXPECT_TRUE(waitForValue("third", std::int32_t{3}));
    server.setScalar("third", std::int32_t{33});
    EXPECT_TRUE(waitForValue("third", std::int32_t{33}));
    EXPECT_EQ(pluginLines(::testing::internal::GetCapturedStderr()), std::vector<std::string>());

    auto& missing = node("missing");
    EXPECT_EQ(get<std::string>(missing, "valueStatusMessage"), "BadNodeIdUnknown");
    EXPECT_EQ(get<data::Quality>(missing, "quality"), data::Quality::kBad);
    EXPECT_EQ(get<std::uint32_t>(connection(), "connectionStatus"), 0u);
    EXPECT_EQ(events.entries(), kConnected);
}

// ---- Connection attempts ----

TEST_F(Runtime, UnreachableServerPublishesTheFailureAndRaisesNothing) {
    // The server is never started: its reserved port refuses connections.
    build({{"speed", "Int32"}});
    const auto before = data::now();
    model->prepare();

    auto& c = connection();
    EXPECT_EQ(get<std::uint32_t>(c, "connectionStatus"), UA_STATUSCODE_BADCONNECTIONREJECTED);
    EXPECT_EQ(get<std::string>(c, "connectionStatusMessage"), "BadConnectionRejected");
    EXPECT_FALSE(get<bool>(c, "deviceState"));
    EXPECT_GE(commitTicks(c, "connectionStatus"), ticks(before));
    EXPECT_TRUE(events.entries().empty());
    // The node keeps its initial state: a failed attempt touches no node.
    EXPECT_EQ(valueStatus("speed"), kBad);
    EXPECT_EQ(commitTicks(node("speed"), "valueStatus"), 0);
}

TEST_F(Runtime, PrepareWaitsForTheFirstAttemptAndPendingRequestsGiveOneAttempt) {
    CountingListener listener;
    listener.hold(true);
    build({{"speed", "Int32"}}, endpointConfig(listener.endpointUrl()));
    auto prepared = std::async(std::launch::async, [&] { model->prepare(); });

    ASSERT_TRUE(waitUntil([&] { return listener.accepted() == 1; }, kDeadline));
    EXPECT_EQ(prepared.wait_for(0s), std::future_status::timeout)
        << "prepare returned while its first attempt was still in progress";
    // Nothing is published before the attempt ends.
    EXPECT_EQ(get<std::uint32_t>(connection(), "connectionStatus"), kBad);
    EXPECT_EQ(get<std::string>(connection(), "connectionStatusMessage"), "no data yet");
    EXPECT_FALSE(get<bool>(connection(), "deviceState"));
    // The worker is busy with that attempt; both requests are pending when it next looks.
    reconnectTask().run();
    reconnectTask().run();
    listener.hold(false);
    listener.release();
    ASSERT_EQ(prepared.wait_for(kDeadline), std::future_status::ready);

    // The requests start one further attempt, at once. An attempt may open a few channels.
    const auto firstAttempt = commitTicks(connection(), "connectionStatus");
    ASSERT_TRUE(waitUntil(
        [&] { return commitTicks(connection(), "connectionStatus") != firstAttempt; }, kDeadline));
    const auto secondAttempt = commitTicks(connection(), "connectionStatus");
    const std::size_t opened = listener.accepted();
    EXPECT_GT(opened, 1u);
    // A counted request would start the next attempt right after this one ended.
    EXPECT_FALSE(waitUntil([&] { return listener.accepted() > opened; }, 300ms));
    EXPECT_EQ(commitTicks(connection(), "connectionStatus"), secondAttempt);

    reconnectTask().run();
    EXPECT_TRUE(waitUntil(
        [&] { return commitTicks(connection(), "connectionStatus") != secondAttempt; }, kDeadline));
    EXPECT_GT(listener.accepted(), opened);
    EXPECT_TRUE(events.entries().empty());
}

TEST_F(Runtime, ConnectionWithoutNodesConnects) {
    server.start();
    start({});
    EXPECT_TRUE(events.waitForCount("plc:connected", 1, kDeadline));
    EXPECT_EQ(get<std::string>(connection(), "connectionStatusMessage"), "Good");
    EXPECT_TRUE(get<bool>(connection(), "deviceState"));
    model->teardown();
    EXPECT_EQ(events.entries(), kConnectedThenLost);
}

TEST_F(Runtime, UserNameAuthentication) {
    server.addScalar("speed", std::int32_t{4});
    server.setUserNames({{"operator", "secret"}}, /*allowAnonymous=*/false);
    server.start();
    const auto config = [&](std::string_view password) {
        return fmt::format(R"({{"endpointUrl": "{}", "userName": "operator", "password": "{}"}})",
                           server.endpointUrl(), password);
    };

    build({{"speed", "Int32"}}, config("secret"));
    model->prepare();
    EXPECT_TRUE(waitForValue("speed", std::int32_t{4}));
    EXPECT_EQ(get<std::string>(connection(), "userName"), "operator");
    EXPECT_TRUE(events.waitForCount("plc:connected", 1, kDeadline));
    model->teardown();

    EventLog refusedEvents;
    auto refused = host::Model::fromString(modelText(config("wrong"), {{"speed", "Int32"}}));
    refused->realize();
    auto& c = *refused->find("plc")->element;
    refusedEvents.watch(c, "plc");
    refused->prepare();
    EXPECT_EQ(get<std::uint32_t>(c, "connectionStatus"), UA_STATUSCODE_BADUSERACCESSDENIED);
    EXPECT_EQ(get<std::string>(c, "connectionStatusMessage"), "BadUserAccessDenied");
    EXPECT_FALSE(get<bool>(c, "deviceState"));
    refused->teardown();
    EXPECT_TRUE(refusedEvents.entries().empty());
}

// ---- First contact ----

// Real servers advertise other URLs than the one the user typed. The connection takes the
// server's word for the URL and still reaches the server where the user pointed it.
TEST_F(Runtime, ConnectsWhicheverUrlTheServerAdvertises) {
    server.addScalar("speed", std::int32_t{4});
    server.start();
    corvane::testing::RequestTap tap(server.port());
    const std::string typed = tap.endpointUrl();
    const struct {
        const char* what;
        std::string typed, advertised;
    } cases[] = {
        {"another name of the host", fmt::format("opc.tcp://localhost:{}", tap.port()), typed},
        {"a trailing slash", typed + "/", typed},
        {"a host name of the server's own", typed, "opc.tcp://plc-7.invalid:4840"},
        {"a forwarded port", typed, server.endpointUrl()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tap.advertise(c.advertised);
        build({{"speed", "Int32"}}, endpointConfig(c.typed));
        model->prepare();
        EXPECT_EQ(get<std::string>(connection(), "connectionStatusMessage"), "Good");
        EXPECT_TRUE(waitForValue("speed", std::int32_t{4}));
        model->teardown();
        model.reset();
    }
}

// A port that accepts and closes every connection at once: the stack may reopen while it
// connects, but only a few channels, so the attempt ends with the stack's status long before
// the connect time-out (5 s) instead of spinning until it.
TEST_F(Runtime, ServerThatClosesAtOnceEndsTheAttemptAfterAFewChannels) {
    CountingListener listener;
    build({{"speed", "Int32"}}, endpointConfig(listener.endpointUrl()));
    const auto start = std::chrono::steady_clock::now();
    model->prepare();
    EXPECT_LT(elapsedSince(start), 4s);
    EXPECT_EQ(get<std::uint32_t>(connection(), "connectionStatus") & kBad, kBad);
    EXPECT_FALSE(get<bool>(connection(), "deviceState"));
    EXPECT_GE(listener.accepted(), 1u);
    EXPECT_LE(listener.accepted(), std::size_t{kMaxChannelOpensPerConnect});
    EXPECT_TRUE(events.entries().empty());
}

// A busy server answers the item creation after the request time-out (5 s). The batch is sent
// once more with more time, and its nodes turn Good instead of staying Bad until a reconnect.
TEST_F(Runtime, ItemCreationThatTimesOutIsRetriedOnce) {
    server.addScalar("speed", std::int32_t{4});
    server.addScalar("level", 2.5);
    server.start();
    corvane::testing::RequestTap tap(server.port());
    tap.holdResponsesAfter(UA_NS0ID_CREATEMONITOREDITEMSREQUEST_ENCODING_DEFAULTBINARY, 6s);
    build({{"speed", "Int32"}, {"level", "Double"}}, endpointConfig(tap.endpointUrl()));
    model->prepare();
    EXPECT_TRUE(waitForValue("speed", std::int32_t{4}));
    EXPECT_TRUE(waitForValue("level", 2.5));
    EXPECT_EQ(tap.createMonitoredItemsRequests(), 2u);
    EXPECT_TRUE(get<bool>(connection(), "deviceState"));
}

// ---- Loss and reconnection ----

TEST_F(Runtime, LossInvalidatesEveryNodeAndTheReconnectTaskRecovers) {
    server.addScalar("speed", std::int32_t{1});
    server.addScalar("level", 2.5);
    server.start();
    const std::vector<NodeConfig> nodes{
        {"speed", "Int32"}, {"missing", "Int32"}, {"level", "Double"}};
    start(nodes);
    ASSERT_TRUE(waitForValue("speed", std::int32_t{1}));
    ASSERT_TRUE(waitForValue("level", 2.5));
    ASSERT_TRUE(waitForStatus("missing", kBadNodeIdUnknown));
    // The connected event carries the time of the publication that it follows.
    EXPECT_EQ(commitTicks(connection(), "connectionStatus"), ticks(events.times().at(0)));

    server.stop();
    ASSERT_TRUE(events.waitForCount("plc:disconnected", 1, kDeadline));
    EXPECT_EQ(events.entries(), kConnectedThenLost);
    const std::int64_t lossTime = ticks(events.times().back());
    auto& c = connection();
    const auto lossStatus = get<std::uint32_t>(c, "connectionStatus");
    const auto lossMessage = get<std::string>(c, "connectionStatusMessage");
    EXPECT_NE(lossStatus & 0xC0000000, 0u) << lossMessage;
    EXPECT_EQ(lossMessage, UA_StatusCode_name(lossStatus));
    EXPECT_FALSE(get<bool>(c, "deviceState"));
    EXPECT_EQ(commitTicks(c, "connectionStatus"), lossTime);
    for (const auto& n : nodes) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(valueStatus(n.name), kBad);
        EXPECT_EQ(get<data::Quality>(node(n.name), "quality"), data::Quality::kBad);
        EXPECT_EQ(commitTicks(node(n.name), "valueStatus"), lossTime);
    }
    EXPECT_EQ(corvane::testing::readValue<std::int32_t>(node("speed")), 1);

    // The server is back, but only the task starts a new attempt.
    server.start();
    server.setScalar("speed", std::int32_t{10});
    ::testing::internal::CaptureStderr();
    reconnectTask().run();
    ASSERT_TRUE(events.waitForCount("plc:connected", 2, kDeadline));
    // One line for each item of the lost session; the refused node never had one.
    const std::string teardownLine = "OPC UA deleting Monitored Item failed with" + lossMessage;
    EXPECT_EQ(pluginLines(::testing::internal::GetCapturedStderr()),
              std::vector<std::string>(2, teardownLine));

    // New monitored items deliver the current values, then every change.
    EXPECT_TRUE(waitForValue("speed", std::int32_t{10}));
    EXPECT_TRUE(waitForValue("level", 2.5));
    EXPECT_EQ(valueStatus("missing"), kBadNodeIdUnknown);
    server.setScalar("level", 3.5);
    EXPECT_TRUE(waitForValue("level", 3.5));
    EXPECT_TRUE(get<bool>(c, "deviceState"));

    ::testing::internal::CaptureStderr(); // the refused node's delete fails at teardown
    model->teardown();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(events.entries(), (std::vector<std::string>{"plc:connected", "plc:disconnected",
                                                          "plc:connected", "plc:disconnected"}));
}

// A server that stops answering while its connection stays open (hung, or behind a network that
// drops packets without closing anything): the keep-alives stop, and once the subscription has
// heard nothing for its publishing interval times its keep-alive count plus the request
// time-out (10 s with the defaults) the session counts as lost. The teardown then waits at most
// one request time-out for the dead server, and once it answers again the reconnect task
// brings the values back.
TEST_F(Runtime, ServerThatStopsAnsweringIsALossWithinFifteenSeconds) {
    const auto tap = startSpeedThroughTap();
    ASSERT_TRUE(waitForValue("speed", std::int32_t{1}));

    tap->freeze(true);
    const auto frozen = std::chrono::steady_clock::now();
    ASSERT_TRUE(events.waitForCount("plc:disconnected", 1, 20s));
    const auto took = elapsedSince(frozen);
    EXPECT_LE(took, 15s) << took.count() << " ms";
    EXPECT_EQ(valueStatus("speed"), kBad);
    EXPECT_FALSE(get<bool>(connection(), "deviceState"));
    EXPECT_EQ(get<std::string>(connection(), "connectionStatusMessage"), "BadTimeout");

    // Still frozen: the teardown and the next attempt each end after one time-out (5 s).
    const auto published = commitTicks(connection(), "connectionStatus");
    ::testing::internal::CaptureStderr();
    const auto reconnecting = std::chrono::steady_clock::now();
    reconnectTask().run();
    ASSERT_TRUE(
        waitUntil([&] { return commitTicks(connection(), "connectionStatus") != published; }, 20s));
    const auto attempt = elapsedSince(reconnecting);
    EXPECT_LE(attempt, 12s) << attempt.count() << " ms";
    EXPECT_EQ(valueStatus("speed"), kBad);

    tap->freeze(false);
    server.setScalar("speed", std::int32_t{2});
    reconnectTask().run();
    ASSERT_TRUE(events.waitForCount("plc:connected", 2, 2 * kDeadline));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(waitForValue("speed", std::int32_t{2}));
}

// A server that ends the client's subscription while the session stays (handed to another
// session, deleted by an operator, its lifetime run out) sends nothing for its items any more:
// their values must not stay Good, and the client must not go on asking for notifications of a
// subscription that the server no longer has.
// What the worker publishes, the state record and its events, carries the time of the clock the
// connection was given, so that a test can move that time on instead of waiting.
TEST_F(Runtime, PublishedTimesAreTheConnectionsClocks) {
    server.addScalar("speed", std::int32_t{1});
    server.start();
    build({{"speed", "Int32"}});
    const auto clock = std::make_shared<AdvancingClock>();
    dynamic_cast<Connection&>(connection()).setClock(clock);
    model->prepare();
    ASSERT_TRUE(events.waitForCount("plc:connected", 1, kDeadline));
    const auto hourAhead = data::now() + 1h;
    EXPECT_LT(commitTicks(connection(), "connectionStatus"), ticks(hourAhead));

    clock->advance(1h);
    server.stop();
    ASSERT_TRUE(events.waitForCount("plc:disconnected", 1, kDeadline));
    EXPECT_GE(commitTicks(connection(), "connectionStatus"), ticks(hourAhead));
    ASSERT_EQ(events.times().size(), 2u);
    EXPECT_LT(ticks(events.times()[0]), ticks(hourAhead));
    EXPECT_GE(ticks(events.times()[1]), ticks(hourAhead));
    ::testing::internal::CaptureStderr();
    model->teardown();
    ::testing::internal::GetCapturedStderr();
}

TEST_F(Runtime, SubscriptionThatTheServerEndsIsALoss) {
    constexpr auto kPublish = UA_NS0ID_PUBLISHREQUEST_ENCODING_DEFAULTBINARY;
    const auto tap = startSpeedThroughTap();
    ASSERT_TRUE(waitForValue("speed", std::int32_t{1}));

    const std::size_t publishesBefore = tap->requests(kPublish);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(server.takeSubscriptions(), 1u);
    const bool lost = events.waitForCount("plc:disconnected", 1, kDeadline);
    const std::size_t publishesUntilLoss = tap->requests(kPublish) - publishesBefore;
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lost);
    EXPECT_LT(publishesUntilLoss, 30u);
    EXPECT_EQ(valueStatus("speed"), kBad);
    EXPECT_FALSE(get<bool>(connection(), "deviceState"));
    EXPECT_EQ(get<std::string>(connection(), "connectionStatusMessage"), "BadNoSubscription");

    ::testing::internal::CaptureStderr();
    reconnectTask().run();
    ASSERT_TRUE(events.waitForCount("plc:connected", 2, kDeadline));
    ::testing::internal::GetCapturedStderr();
    server.setScalar("speed", std::int32_t{2});
    EXPECT_TRUE(waitForValue("speed", std::int32_t{2}));
}

// Only the client that made the items has anything to delete: after a loss one line per item,
// after each failed attempt none, however often the reconnect task runs while the server is away.
TEST_F(Runtime, FailedAttemptsWriteNoDeletionLines) {
    server.addScalar("speed", std::int32_t{1});
    server.addScalar("level", 2.5);
    server.start();
    start({{"speed", "Int32"}, {"level", "Double"}});
    ASSERT_TRUE(waitForValue("speed", std::int32_t{1}));
    server.stop();
    ASSERT_TRUE(events.waitForCount("plc:disconnected", 1, kDeadline));
    const std::string lossLine = "OPC UA deleting Monitored Item failed with" +
                                 get<std::string>(connection(), "connectionStatusMessage");

    ::testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto published = commitTicks(connection(), "connectionStatus");
        reconnectTask().run();
        ASSERT_TRUE(waitUntil(
            [&] { return commitTicks(connection(), "connectionStatus") != published; }, kDeadline));
    }
    const auto lines = pluginLines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(lines, std::vector<std::string>(2, lossLine)) << "after the loss only";
}

TEST_F(Runtime, ReconnectRequestWhileConnectedActsAtTheLoss) {
    server.addScalar("speed", std::int32_t{1});
    server.start();
    start({{"speed", "Int32"}});
    ASSERT_TRUE(waitForValue("speed", std::int32_t{1}));
    const auto published = commitTicks(connection(), "connectionStatus");

    reconnectTask().run();
    reconnectTask().run();
    // The session goes on: values keep flowing, nothing is published or raised.
    server.setScalar("speed", std::int32_t{2});
    ASSERT_TRUE(waitForValue("speed", std::int32_t{2}));
    EXPECT_EQ(commitTicks(connection(), "connectionStatus"), published);
    EXPECT_EQ(events.entries(), kConnected);

    // The server is back before the worker looks at the pending request, so the attempt that
    // the request starts succeeds.
    std::once_flag restarted;
    auto restart = eventOf(connection(), process::Event::kDisconnected)
                       ->subscribe([&](const process::Event&, TimePoint) {
                           std::call_once(restarted, [&] { server.start(); });
                       });
    ::testing::internal::CaptureStderr();
    server.stop();
    ASSERT_TRUE(events.waitForCount("plc:connected", 2, kDeadline));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(events.entries(),
              (std::vector<std::string>{"plc:connected", "plc:disconnected", "plc:connected"}));
    server.setScalar("speed", std::int32_t{3});
    EXPECT_TRUE(waitForValue("speed", std::int32_t{3}));
}

TEST_F(Runtime, LossIsHandledPromptlyWhileTheHostWrites) {
    server.addScalar("speed", std::int32_t{1});
    server.start();
    start({{"speed", "Int32"}});
    ASSERT_TRUE(waitForValue("speed", std::int32_t{1}));
    const auto handle = *corvane::testing::writeHandle(node("speed"));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Keeps the queue filled; a full queue refuses, which is fine here.
        for (std::int32_t i = 0; !stop; ++i) handle.write(data::Value(i));
    });

    server.stop();
    const auto stopped = std::chrono::steady_clock::now();
    // Writes found queued when the session has gone are not sent: each would first try to
    // connect again, and the loss would show seconds late.
    const bool lost = events.waitForCount("plc:disconnected", 1, kDeadline);
    const auto took = elapsedSince(stopped);
    stop = true;
    writer.join();
    ASSERT_TRUE(lost);
    EXPECT_LT(took, 1s) << took.count() << " ms";
}

// ---- Destruction ----

TEST(RuntimeTeardown, ReturnsPromptlyWhereverTheWorkerIs) {
    // Five nodes: a teardown that sent each delete to a lost server would take about 5 s.
    const std::vector<NodeConfig> nodes{
        {"n1", "Int32"}, {"n2", "Int32"}, {"n3", "Int32"}, {"n4", "Int32"}, {"n5", "Int32"}};
    enum class Where { kRunLoop, kWaitingAfterLoss, kWaitingAfterFailedAttempt };
    const struct {
        Where where;
        const char* name;
    } cases[] = {{Where::kRunLoop, "in the run loop"},
                 {Where::kWaitingAfterLoss, "waiting after a loss"},
                 {Where::kWaitingAfterFailedAttempt, "waiting after a failed attempt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        for (const auto& n : nodes) server.addScalar(n.name, std::int32_t{1});
        if (c.where != Where::kWaitingAfterFailedAttempt) server.start();
        EventLog events;
        auto model =
            host::Model::fromString(modelText(endpointConfig(server.endpointUrl()), nodes));
        model->realize();
        events.watch(*model->find("plc")->element, "plc");
        model->prepare();
        if (c.where == Where::kWaitingAfterLoss) {
            server.stop();
            ASSERT_TRUE(events.waitForCount("plc:disconnected", 1, kDeadline));
        }

        ::testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        model->teardown();
        const auto took = elapsedSince(start);
        ::testing::internal::GetCapturedStderr();
        EXPECT_LT(took, 1s) << took.count() << " ms";
        // A session that ran ends with a disconnected event, also at destruction.
        EXPECT_EQ(events.count("plc:disconnected"),
                  c.where == Where::kWaitingAfterFailedAttempt ? 0u : 1u);
    }
}

TEST(RuntimeTeardown, DestroyingWhileValuesFlowIsClean) {
    TestServer server;
    std::vector<NodeConfig> nodes;
    for (int i = 0; i < 20; ++i) {
        nodes.push_back({fmt::format("d{}", i), "Double"});
        server.addScalar(nodes.back().name, 0.0);
        nodes.push_back({fmt::format("s{}", i), "String"});
        server.addScalar(nodes.back().name, std::string("0"));
    }
    server.start();
    auto model = host::Model::fromString(modelText(endpointConfig(server.endpointUrl()), nodes));
    model->realize();
    model->prepare();

    // Handles made up front: they outlive the elements, which the teardown destroys.
    std::vector<data::ReadHandle> values;
    for (const auto& n : nodes)
        values.push_back(*corvane::testing::readHandle(*model->find("plc/" + n.name)->element,
                                                       model::Attribute::kValue.name));

    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 1; !stop; ++i)
            for (std::size_t k = 0; k < nodes.size() && !stop; ++k) {
                if (nodes[k].dataType == "Double")
                    server.setScalar(nodes[k].name, double(i));
                else
                    server.setScalar(nodes[k].name, std::to_string(i));
            }
    });
    std::thread reader([&] {
        data::Value value;
        while (!stop)
            for (const auto& handle : values) handle.read(value);
    });

    // Let several notifications arrive before the teardown cuts in.
    double last = 0;
    EXPECT_TRUE(waitUntil([&] { return values[0].read(last) && last >= 2.0; }, kDeadline));
    model.reset();
    stop = true;
    changer.join();
    reader.join();
}

// ---- Elements that the host still holds after the teardown ----
// Handles and event pointers share ownership of their element, so a host may keep an element
// past the model's teardown; what it then reaches must not be a destroyed object.

TEST(RuntimeTeardown, StopsTheWorkerOfAConnectionThatTheHostStillHolds) {
    TestServer server;
    server.addScalar("speed", std::int32_t{1});
    server.start();
    auto model = host::Model::fromString(
        modelText(endpointConfig(server.endpointUrl()), {{"speed", "Int32"}}));
    model->realize();
    auto& connection = *model->find("plc")->element;
    EventLog events;
    events.watch(connection, "plc");
    model->prepare();
    ASSERT_TRUE(events.waitForCount("plc:connected", 1, kDeadline));
    const auto endpointUrl = corvane::testing::readHandle(connection, "endpointUrl");
    const auto deviceState = corvane::testing::readHandle(connection, "deviceState");

    ::testing::internal::CaptureStderr();
    model->teardown();
    ::testing::internal::GetCapturedStderr();
    // The nodes are gone: a worker still running would hand notifications to destroyed nodes.
    bool up = true;
    EXPECT_TRUE(deviceState->read(up));
    EXPECT_FALSE(up);
    EXPECT_EQ(events.entries(), kConnectedThenLost);
}

TEST(RuntimeTeardown, NodeThatOutlivesItsConnectionRefusesWrites) {
    TestServer server;
    server.addScalar("speed", std::int32_t{1});
    server.start();
    auto model = host::Model::fromString(
        modelText(endpointConfig(server.endpointUrl()), {{"speed", "Int32"}}));
    model->realize();
    model->prepare();
    auto& node = *model->find("plc/speed")->element;
    const auto nodeId = corvane::testing::readHandle(node, "nodeId"); // keeps the node
    const auto write = corvane::testing::writeHandle(node);

    ::testing::internal::CaptureStderr();
    model->teardown();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(write->write(data::Value(std::int32_t{5})), makeErrorCode(1));
}

} // namespace
} // namespace corvane::plugins::opcUaClient
