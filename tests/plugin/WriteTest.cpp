// Writing node values end to end: host write handle → value holder → connection queue → worker →
// the test server, which records every client write in arrival order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "connection/Connection.h"
#include "base/ElementClasses.h"
#include "base/ErrorCategory.h"
#include "HostHarness.h"
#include "TestServer.h"
#include "WaitUntil.h"
#include "corvane/host/Model.h"

namespace corvane::plugins::opcUaClient {
namespace {

using namespace std::chrono_literals;
using corvane::testing::DateTime;
using corvane::testing::EventLog;
using corvane::testing::TestServer;
using corvane::testing::Variant;
using corvane::testing::waitUntil;
using data::Value;
using data::WriteHandle;
using utils::core::Uuid;

constexpr auto kTimeout = 5s;

std::string nodeJson(std::string_view name, std::string_view variable, std::string_view keyword) {
    return fmt::format(R"({{"name":"{}","class":"Node","config":{{"nodeId":"{}","dataType":"{}",)"
                       R"("accessLevel":["Read","Write"],"samplingInterval":0}}}})",
                       name, TestServer::nodeId(variable), keyword);
}

std::unique_ptr<host::Model> makeModel(const TestServer& server,
                                       const std::vector<std::string>& children) {
    return corvane::testing::makeConnectionModel(server.endpointUrl(), children);
}

skill::Element& element(const host::Model& model, std::string_view path) {
    auto* entry = model.find(path);
    if (entry == nullptr || !entry->element)
        throw std::logic_error("no element " + std::string(path));
    return *entry->element;
}

void runReconnectTask(const host::Model& model) {
    for (auto& [entry, task] : model.tasks(process::Task::kReconnect)) task->run();
}

std::optional<Value> valueOf(skill::Element& node) {
    auto handle = corvane::testing::readHandle(node, model::Attribute::kValue.name);
    Value value;
    if (!handle || handle->read(value) != data::ReadHandle::Error::kNone) return std::nullopt;
    return value;
}

std::uint32_t connectionCode(const host::Model& model, std::string_view attribute) {
    const auto value = corvane::testing::read<std::uint32_t>(element(model, "c"), attribute);
    if (!value) throw std::logic_error(fmt::format("cannot read \"{}\"", attribute));
    return *value;
}

std::size_t lineCount(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("WARNING OPC UA Client: ") && line.find(part) != std::string::npos)
            ++count;
    return count;
}

// The failures that the held-back lines count.
std::size_t heldBackCount(const std::string& text) {
    std::size_t count = 0;
    const std::regex heldBack(R"(could not write (\d+) more values? within a second)");
    for (std::sregex_iterator it(text.begin(), text.end(), heldBack), end; it != end; ++it)
        count += std::stoul((*it)[1]);
    return count;
}

WriteHandle writeHandleOf(skill::Element& node) {
    auto handle = corvane::testing::writeHandle(node);
    if (!handle) throw std::logic_error("node offers no write handle");
    return *handle;
}

template <class Ua>
bool sameUa(const Ua& a, const Ua& b) {
    if constexpr (std::is_same_v<Ua, UA_Guid>)
        return UA_Guid_equal(&a, &b);
    else
        return a == b;
}

// One row per data-type keyword: what the server holds first (and the host reads for it), what
// the host writes, and the check of what the server then received.
struct TypeCase {
    std::string keyword;
    std::function<void(TestServer&, const std::string&)> serve;
    Value before;
    Value written;
    std::function<::testing::AssertionResult(const Variant&)> arrived;
};

template <class Ua>
TypeCase typeCase(std::string keyword, Ua initial, Value before, Value written, Ua expected) {
    return TypeCase{
        std::move(keyword),
        [initial](TestServer& server, const std::string& name) { server.addScalar(name, initial); },
        std::move(before), std::move(written),
        [expected](const Variant& received) -> ::testing::AssertionResult {
            // scalar<Ua>() is empty unless the variant is a scalar of exactly Ua's built-in type.
            const auto got = received.scalar<Ua>();
            if (!got)
                return ::testing::AssertionFailure()
                       << "received "
                       << (received.raw().type ? received.raw().type->typeName : "no type")
                       << (UA_Variant_isScalar(&received.raw()) ? " scalar" : " array");
            if (!sameUa(*got, expected)) return ::testing::AssertionFailure() << "other value";
            return ::testing::AssertionSuccess();
        }};
}

std::vector<TypeCase> typeCases() {
    using L8 = std::numeric_limits<std::int8_t>;
    using L64 = std::numeric_limits<std::int64_t>;
    constexpr UA_DateTime kUnixEpoch = 116444736000000000LL;
    const std::uint8_t uuidBytes[16] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11,
                                        0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    const std::uint8_t beforeBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const std::string zeroAndUtf8("a\0\xC3\xBC", 4);
    return {
        typeCase<std::int8_t>("SByte", 1, std::int8_t{1}, L8::min(), L8::min()),
        typeCase<std::uint8_t>("Byte", 1, std::uint8_t{1}, std::uint8_t{255}, 255),
        typeCase<std::int16_t>("Int16", 1, std::int16_t{1}, std::int16_t{-32768}, -32768),
        typeCase<std::uint16_t>("UInt16", 1, std::uint16_t{1}, std::uint16_t{65535}, 65535),
        typeCase<std::int32_t>("Int32", 1, std::int32_t{1}, std::int32_t{7}, 7),
        typeCase<std::uint32_t>("UInt32", 1, std::uint32_t{1}, std::uint32_t{4294967295u},
                                4294967295u),
        typeCase<std::int64_t>("Int64", 1, std::int64_t{1}, L64::min(), L64::min()),
        typeCase<std::uint64_t>("UInt64", 1, std::uint64_t{1},
                                std::numeric_limits<std::uint64_t>::max(),
                                std::numeric_limits<std::uint64_t>::max()),
        typeCase<float>("Float", 0.5f, 0.5f, -1.25f, -1.25f),
        typeCase<double>("Double", 0.5, 0.5, 2.5e300, 2.5e300),
        typeCase<bool>("Bool", false, false, true, true),
        typeCase<std::string>("String", "before", std::string("before"), std::string(),
                              std::string()),
        typeCase<std::string>("String", "before", std::string("before"), zeroAndUtf8, zeroAndUtf8),
        typeCase<DateTime>("TimeStamp", DateTime{kUnixEpoch + 12345678},
                           data::TimePoint(data::Ticks(12345678)), data::TimePoint{},
                           DateTime{kUnixEpoch}),
        typeCase<UA_Guid>(
            "UUID",
            UA_Guid{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
            Uuid::fromRawData(beforeBytes), Uuid::fromRawData(uuidBytes),
            UA_Guid{0xAABBCCDD, 0xEEFF, 0x0011, {0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}}),
    };
}

TEST(ValueWriting, EachTypeArrivesAsItsBuiltInTypeAndTheNodeFollowsOnlyTheNotification) {
    const auto cases = typeCases();
    TestServer server;
    std::vector<std::string> children;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].serve(server, fmt::format("v{}", i));
        children.push_back(
            nodeJson(fmt::format("n{}", i), fmt::format("v{}", i), cases[i].keyword));
    }
    server.start();
    auto model = makeModel(server, children);
    model->prepare();

    auto node = [&](std::size_t i) -> skill::Element& {
        return element(*model, fmt::format("c/n{}", i));
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(waitUntil([&] { return valueOf(node(i)) == cases[i].before; }, kTimeout))
            << cases[i].keyword;

    // One at a time, so the queue never holds more than one entry.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].keyword);
        EXPECT_EQ(writeHandleOf(node(i)).write(cases[i].written), std::error_code());
        // Accepted is not applied: only the server's notification changes the node.
        EXPECT_EQ(valueOf(node(i)), cases[i].before);
        ASSERT_TRUE(server.waitForWrites(i + 1, kTimeout));
    }

    const auto writes = server.writes();
    ASSERT_EQ(writes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].keyword);
        EXPECT_EQ(writes[i].name, fmt::format("v{}", i));
        EXPECT_TRUE(cases[i].arrived(writes[i].value));
        EXPECT_TRUE(waitUntil([&] { return valueOf(node(i)) == cases[i].written; }, kTimeout));
    }
}

TEST(ValueWriting, HostRefusesWhatTheTypeCannotHoldAndNothingIsSent) {
    using E = WriteHandle::Errc;
    struct Case {
        std::string keyword;
        Value written;
        E error;
    };
    const Case cases[] = {
        {"SByte", std::int32_t{128}, E::kOutOfRange},
        {"UInt32", std::int64_t{-1}, E::kOutOfRange},
        {"Int32", 1.5, E::kOutOfRange},
        {"Bool", std::int32_t{2}, E::kOutOfRange},
        {"Float", 1e300, E::kOutOfRange},
        {"Int32", std::string("7"), E::kIncompatibleType},
        {"String", std::int32_t{7}, E::kIncompatibleType},
        {"TimeStamp", Uuid{}, E::kIncompatibleType},
        {"UUID", std::string("aabbccdd-eeff-0011-2233-445566778899"), E::kIncompatibleType},
    };
    TestServer server;
    server.addScalar("v", std::int32_t{0});
    server.addScalar("sentinel", std::int32_t{0});
    server.start();
    std::vector<std::string> children{nodeJson("sentinel", "sentinel", "Int32")};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        children.push_back(nodeJson(fmt::format("n{}", i), "v", cases[i].keyword));
    auto model = makeModel(server, children);
    model->prepare();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].keyword);
        const std::error_code error =
            writeHandleOf(element(*model, fmt::format("c/n{}", i))).write(cases[i].written);
        EXPECT_EQ(error, WriteHandle::makeError(cases[i].error));
        EXPECT_STREQ(error.category().name(), "Corvane.writeHandle");
        EXPECT_EQ(error.message(), cases[i].error == E::kOutOfRange
                                       ? "value out of range for the target type"
                                       : "value of an incompatible type");
    }

    // Writes leave in queue order, so once a later write arrived, nothing refused went before.
    ASSERT_FALSE(writeHandleOf(element(*model, "c/sentinel")).write(std::int32_t{42}));
    ASSERT_TRUE(server.waitForWrites(1, kTimeout));
    const auto writes = server.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].name, "sentinel");
}

TEST(ValueWriting, BeforeTheFirstConnectionAttemptIsRefusedWithError1) {
    TestServer server; // never started: no attempt is made before prepare
    server.addScalar("v", std::int32_t{0});
    auto model = makeModel(server, {nodeJson("n", "v", "Int32")});

    const std::error_code error = writeHandleOf(element(*model, "c/n")).write(std::int32_t{7});
    EXPECT_EQ(error, makeErrorCode(1));
    EXPECT_STREQ(error.category().name(), "Corvane.opcUaClient");
    EXPECT_EQ(error.message(), "internal error occur in the opcua client");
}

// The host releases the connection before its nodes, and a handle it still holds (here a read
// handle) keeps a node alive past its connection: a write must then be refused, not reach a
// connection that no longer exists.
TEST(ValueWriting, NodeThatOutlivesItsConnectionRefusesWrites) {
    TestServer server;
    server.addScalar("v", std::int32_t{0});
    server.start();
    auto model = makeModel(server, {nodeJson("n", "v", "Int32")});
    model->prepare();
    skill::Element& node = element(*model, "c/n");
    const auto keepsNodeAlive = corvane::testing::readHandle(node, "nodeId");
    const WriteHandle handle = writeHandleOf(node);
    model.reset();

    EXPECT_EQ(handle.write(std::int32_t{1}), makeErrorCode(1));
    EXPECT_TRUE(server.writes().empty());
}

// A server and a connected model whose session can be taken down; while the session is down
// the worker waits for the reconnect task and never drains, but its client exists, so writes
// are accepted and stay queued.
class SessionDown : public ::testing::Test {
protected:
    void SetUp() override {
        server.addScalar("v", std::int32_t{0});
        server.addScalar("sentinel", std::int32_t{0});
        server.start();
        model = makeModel(server,
                          {nodeJson("n", "v", "Int32"), nodeJson("sentinel", "sentinel", "Int32")});
    }

    void connect() {
        events.watch(element(*model, "c"), "c");
        model->prepare();
        // prepare returns once the attempt ended; the connected event follows on the worker.
        ASSERT_TRUE(events.waitForCount("c:connected", 1, kTimeout));
    }

    // The n-th loss and the n-th reconnection of this session.
    void takeSessionDown(std::size_t n = 1) {
        server.stop();
        ASSERT_TRUE(events.waitForCount("c:disconnected", n, kTimeout));
    }

    void bringSessionBack(std::size_t n = 1) {
        server.start();
        runReconnectTask(*model);
        ASSERT_TRUE(events.waitForCount("c:connected", n + 1, kTimeout));
    }

    // The only write the server recorded is this one: whatever was queued before it is gone.
    void expectOnlySentinelArrives() {
        ASSERT_FALSE(writeHandleOf(element(*model, "c/sentinel")).write(std::int32_t{42}));
        ASSERT_TRUE(server.waitForWrites(1, kTimeout));
        const auto writes = server.writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].name, "sentinel");
    }

    TestServer server;
    EventLog events;
    std::unique_ptr<host::Model> model;
};

TEST_F(SessionDown, EleventhWriteOfABurstIsRefusedAndTheTenAreDiscardedUnsentAtReconnect) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(takeSessionDown());

    const WriteHandle handle = writeHandleOf(element(*model, "c/n"));
    for (std::int32_t i = 1; i <= 10; ++i) EXPECT_EQ(handle.write(i), std::error_code()) << i;
    const std::error_code eleventh = handle.write(std::int32_t{11});
    EXPECT_EQ(eleventh, makeErrorCode(8));
    EXPECT_STREQ(eleventh.category().name(), "Corvane.opcUaClient");
    EXPECT_EQ(eleventh.message(), "too many requested values to sent");

    ::testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(bringSessionBack());
    expectOnlySentinelArrives();
    // None of the ten vanishes without a word: each is a line, a completed write and a status.
    EXPECT_TRUE(waitUntil([&] { return connectionCode(*model, "writesCompleted") == 11u; },
                          kTimeout)); // the ten and the sentinel
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lineCount(err, "could not write ns=1;s=v: "), 10u) << err;
    EXPECT_EQ(connectionCode(*model, "lastWriteStatus"), UA_STATUSCODE_GOOD);
}

// A write the server refuses, or that fails on the wire, cannot be returned to the host, which
// was told "queued": it is a warning line with the node and the status, and the connection
// counts it with its status. A flood of refusals writes a bounded number of lines and counts
// the rest, so that no failure goes unmentioned and the log does not fill.
TEST(WriteFate, RefusedWritesAreWarnedAboutCountedAndBounded) {
    TestServer server;
    server.addScalar("open", std::int32_t{0});
    server.addScalar("locked", std::int32_t{0}, /*writable=*/false);
    server.start();
    auto model = makeModel(
        server, {nodeJson("open", "open", "Int32"), nodeJson("locked", "locked", "Int32")});
    model->prepare();
    const auto completed = [&] { return connectionCode(*model, "writesCompleted"); };
    ::testing::internal::CaptureStderr();

    ASSERT_FALSE(writeHandleOf(element(*model, "c/open")).write(std::int32_t{5}));
    ASSERT_TRUE(waitUntil([&] { return completed() == 1; }, kTimeout));
    EXPECT_EQ(connectionCode(*model, "lastWriteStatus"), UA_STATUSCODE_GOOD);

    const WriteHandle locked = writeHandleOf(element(*model, "c/locked"));
    constexpr std::uint32_t kRefused = 25;
    for (std::uint32_t i = 0; i < kRefused; ++i)
        ASSERT_TRUE(waitUntil([&] { return !locked.write(std::int32_t{6}); }, kTimeout)) << i;
    ASSERT_TRUE(waitUntil([&] { return completed() == 1 + kRefused; }, kTimeout));
    const std::uint32_t refusal = connectionCode(*model, "lastWriteStatus");
    EXPECT_TRUE(refusal == UA_STATUSCODE_BADNOTWRITABLE ||
                refusal == UA_STATUSCODE_BADUSERACCESSDENIED)
        << UA_StatusCode_name(refusal);
    // The lines held back are counted once their second is over.
    std::string err;
    ASSERT_TRUE(waitUntil(
        [&] {
            err += ::testing::internal::GetCapturedStderr();
            ::testing::internal::CaptureStderr();
            return err.find("more values within a second") != std::string::npos;
        },
        kTimeout));
    model->teardown();
    err += ::testing::internal::GetCapturedStderr();

    const std::string named =
        fmt::format("could not write ns=1;s=locked: {}", UA_StatusCode_name(refusal));
    const std::size_t lines = lineCount(err, named);
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 2 * 10u) << err; // the burst may straddle two seconds
    EXPECT_EQ(lines + heldBackCount(err), kRefused) << err;
    EXPECT_EQ(lineCount(err, "ns=1;s=open"), 0u);
    ASSERT_TRUE(server.waitForWrites(1, kTimeout));
    EXPECT_EQ(server.writes().size(), 1u);
}

// The queued write holds its own reference on the node id, so it may outlive the node. The node
// is made the way the host makes children, but before prepare and owned by the test alone.
class QueuedWriteOutlivesNode : public SessionDown, public ::testing::WithParamInterface<bool> {};

TEST_P(QueuedWriteOutlivesNode, NodeDestroyedWithAWriteQueuedIsReleasedSafely) {
    const bool reconnect = GetParam();
    skill::ElementFactory factory;
    std::shared_ptr<skill::Element> node =
        element(*model, "c").createChildElement(nodeClass(), factory);
    ASSERT_TRUE(node);
    opcUaClient::testing::Snippet config(
        R"({"nodeId":"ns=1;s=v","dataType":"Int32","accessLevel":["Write"]})");
    config::Context context;
    node->load(config.object(), context);
    node->realize();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(takeSessionDown());

    const WriteHandle handle = writeHandleOf(*node);
    ASSERT_EQ(handle.write(std::int32_t{5}), std::error_code());
    const std::weak_ptr<skill::Element> watch = node;
    node.reset();
    ASSERT_TRUE(watch.expired());
    // The handle does not keep the node alive; the host refuses writes to a node that is gone.
    EXPECT_EQ(handle.write(std::int32_t{6}),
              WriteHandle::makeError(WriteHandle::Errc::kTargetGone));

    if (reconnect) {
        ASSERT_NO_FATAL_FAILURE(bringSessionBack());
        expectOnlySentinelArrives();
    } else {
        model->teardown();
        EXPECT_TRUE(server.writes().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Ending, QueuedWriteOutlivesNode, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Reconnect" : "Teardown"; });

// Producers retry a full queue; the worker drains meanwhile. Each thread's values must arrive in
// the order that thread wrote them, none lost and none twice.
TEST(WriteQueue, WritesFromSeveralThreadsArriveInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    TestServer server;
    server.addScalar("v", std::int32_t{0});
    server.start();
    auto model = makeModel(server, {nodeJson("n", "v", "Int32")});
    model->prepare();

    const WriteHandle handle = writeHandleOf(element(*model, "c/n"));
    std::atomic<int> unexpected{0};
    {
        std::vector<std::jthread> producers;
        for (int t = 0; t < kThreads; ++t)
            producers.emplace_back([&unexpected, handle, t] {
                for (int k = 0; k < kPerThread;) {
                    const std::error_code error = handle.write(std::int32_t{t * 1000 + k});
                    if (!error)
                        ++k;
                    else if (error == makeErrorCode(8))
                        std::this_thread::yield();
                    else
                        return void(++unexpected);
                }
            });
    }
    EXPECT_EQ(unexpected.load(), 0);

    ASSERT_TRUE(server.waitForWrites(kThreads * kPerThread, 10s));
    const auto writes = server.writes();
    ASSERT_EQ(writes.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const auto& write : writes) {
        const auto value = write.value.scalar<std::int32_t>();
        ASSERT_TRUE(value);
        const int thread = *value / 1000;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << *value;
        EXPECT_EQ(*value % 1000, next[thread]++) << "thread " << thread;
    }
}

// Producers never stop while the session is lost, the queue fills, the reconnect tears the
// client down (discarding the queue under their feet) and a new client starts draining.
TEST_F(SessionDown, ProducersKeepWritingThroughLossesAndReconnects) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::atomic<int> accepted{0};
    std::atomic<int> unexpected{0};
    {
        std::vector<std::jthread> producers;
        for (int t = 0; t < 3; ++t)
            // Each jthread's destructor stops and joins it, also when an assertion returns early.
            producers.emplace_back(
                [&, handle = writeHandleOf(element(*model, "c/n"))](std::stop_token stop) {
                    for (std::int32_t i = 0; !stop.stop_requested(); ++i) {
                        // Queued, queue full, or between two clients: nothing else may come back.
                        const std::error_code error = handle.write(i);
                        if (!error)
                            ++accepted;
                        else if (error != makeErrorCode(8) && error != makeErrorCode(1))
                            ++unexpected;
                        std::this_thread::yield();
                    }
                });
        for (std::size_t cycle = 1; cycle <= 3; ++cycle) {
            ASSERT_NO_FATAL_FAILURE(takeSessionDown(cycle));
            ASSERT_NO_FATAL_FAILURE(bringSessionBack(cycle));
        }
    }
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(accepted.load(), 0);

    // The producers may have left the queue full; the worker drains it.
    const WriteHandle sentinel = writeHandleOf(element(*model, "c/sentinel"));
    ASSERT_TRUE(waitUntil([&] { return !sentinel.write(std::int32_t{42}); }, kTimeout));
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& write : server.writes())
                if (write.name == "sentinel") return true;
            return false;
        },
        kTimeout));
}

// The host tears the model down while its writers still write: the worker stops and discards the
// queue under their pushes, then the connection and the nodes go while writes keep coming.
TEST_F(SessionDown, TeardownFinishesWhileWritersKeepTheQueueFull) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::atomic<int> unexpected{0};
    std::vector<std::jthread> producers;
    for (int t = 0; t < 2; ++t)
        producers.emplace_back(
            [&, handle = writeHandleOf(element(*model, "c/n"))](std::stop_token stop) {
                for (std::int32_t i = 0; !stop.stop_requested(); ++i) {
                    // Queued, full, connection gone, node gone: nothing else may come back.
                    const std::error_code error = handle.write(i);
                    if (error && error != makeErrorCode(8) && error != makeErrorCode(1) &&
                        error != WriteHandle::makeError(WriteHandle::Errc::kTargetGone))
                        ++unexpected;
                    std::this_thread::yield();
                }
            });
    ASSERT_TRUE(server.waitForWrites(20, kTimeout)) << "the writers keep the worker draining";

    auto teardown = std::async(std::launch::async, [this] { model->teardown(); });
    const bool finished = teardown.wait_for(kTimeout) == std::future_status::ready;
    producers.clear(); // lets a stuck teardown finish before the test ends
    EXPECT_TRUE(finished) << "teardown waited for the writers to stop";
    EXPECT_EQ(unexpected.load(), 0);
}

} // namespace
} // namespace corvane::plugins::opcUaClient
