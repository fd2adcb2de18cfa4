// The connection's worker under failure: host listeners that throw, elements and connections
// released in orders the host does not promise, and what the server is really asked for.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "DiagnosticLines.h"
#include "base/Definitions.h"
#include "base/ElementClasses.h"
#include "HostHarness.h"
#include "RequestTap.h"
#include "TestServer.h"
#include "WaitUntil.h"
#include "connection/Connection.h"
#include "corvane/config/Context.h"
#include "node/ArrayNode.h"
#include "node/ArrayNodeElement.h"
#include "node/Node.h"

namespace corvane::plugins::opcUaClient {
namespace {

using namespace std::chrono_literals;
using corvane::testing::EventLog;
using corvane::testing::eventOf;
using Lines = testing::DiagnosticLines;
using corvane::testing::TestServer;
using corvane::testing::waitUntil;

constexpr auto kDeadline = 5s;

std::string nodeJson(std::string_view name, std::string_view extra = {}) {
    return fmt::format(R"({{"nodeId":"{}","dataType":"Int32","accessLevel":["Read","Write"]{}}})",
                       TestServer::nodeId(name), extra);
}

// A connection and its nodes made, loaded and realized by hand, so that a test alone decides
// who holds what and in which order things are released.
struct HandBuilt {
    HandBuilt(const std::string& endpointUrl, const std::vector<std::string>& nodeConfigs) {
        connection = factory.make<Connection>();
        testing::Snippet config(fmt::format(R"({{"endpointUrl":"{}"}})", endpointUrl));
        connection->load(config.object(), context);
        for (const auto& text : nodeConfigs) {
            auto node = connection->createChildElement(nodeClass(), factory);
            testing::Snippet nodeConfig(text);
            node->load(nodeConfig.object(), context);
            nodes.push_back(std::move(node));
        }
        connection->realize();
        for (auto& node : nodes) node->realize();
    }

    skill::ElementFactory factory;
    config::Context context;
    std::shared_ptr<Connection> connection;
    std::vector<std::shared_ptr<skill::Element>> nodes;
};

std::uint32_t valueStatus(skill::Element& node) {
    return corvane::testing::read<std::uint32_t>(node, "valueStatus").value_or(0xFFFFFFFF);
}

// ---- Exceptions on the worker thread ----

// Host listeners that throw (an allocation failure, a plain error, something that is no
// std::exception) at every point where the worker raises an event or commits: none may end the
// process, each is reported, and the connection's state machine goes on as if nothing happened.
TEST(WorkerFailures, ThrowingListenersAreReportedAndTheNextAttemptsStillWork) {
    TestServer server;
    server.addScalar("speed", std::int32_t{1});
    server.start();
    auto model = corvane::testing::makeConnectionModel(server.endpointUrl(), {R"({
        "name": "speed", "class": "Node",
        "config": {"nodeId": "ns=1;s=speed", "dataType": "Int32", "accessLevel": ["Read"]}})"});
    auto& connection = dynamic_cast<Connection&>(*model->find("c")->element);
    auto& speed = *model->find("c/speed")->element;
    Lines lines;
    connection.setDiagnostics(lines.sink());
    EventLog events; // listens first, so it hears every raise the throwing listeners cut short
    events.watch(connection, "c");
    events.watch(speed, "speed");

    const auto connected = eventOf(connection, process::Event::kConnected);
    const auto disconnected = eventOf(connection, process::Event::kDisconnected);
    const auto changed = eventOf(speed, process::Event::kChanged);
    const auto s1 = connected->subscribe([](auto&, auto) { throw std::bad_alloc(); });
    const auto s2 = disconnected->subscribe([](auto&, auto) { throw 42; });
    const auto s3 = changed->subscribe([](auto&, auto) { throw std::runtime_error("listener"); });

    model->prepare();
    ASSERT_TRUE(waitUntil([&] { return valueStatus(speed) == 0; }, kDeadline));
    server.setScalar("speed", std::int32_t{2});
    ASSERT_TRUE(events.waitForCount("speed:changed", 2, kDeadline));

    server.stop();
    ASSERT_TRUE(events.waitForCount("c:disconnected", 1, kDeadline));
    // A failed attempt while the server is away raises nothing and publishes its failure.
    auto task = model->tasks(process::Task::kReconnect).at(0).second;
    task->run();
    ASSERT_TRUE(waitUntil(
        [&] {
            return corvane::testing::read<std::string>(connection, "connectionStatusMessage") ==
                   "BadConnectionRejected";
        },
        kDeadline));
    server.start();
    task->run();
    ASSERT_TRUE(events.waitForCount("c:connected", 2, kDeadline));
    EXPECT_TRUE(corvane::testing::read<bool>(connection, "deviceState").value_or(false));
    server.setScalar("speed", std::int32_t{3});
    EXPECT_TRUE(waitUntil(
        [&] { return corvane::testing::readValue<std::int32_t>(speed) == std::int32_t{3}; },
        kDeadline));

    model->teardown();
    std::vector<std::string> connectionEvents;
    for (const auto& e : events.entries())
        if (e.starts_with("c:")) connectionEvents.push_back(e);
    EXPECT_EQ(connectionEvents, (std::vector<std::string>{"c:connected", "c:disconnected",
                                                          "c:connected", "c:disconnected"}));
    EXPECT_EQ(lines.count("ERROR OPC UA Client: std::bad_alloc"), 2u);
    EXPECT_EQ(lines.count("ERROR OPC UA Client: unknown exception"), 2u);
    EXPECT_GE(lines.count("ERROR OPC UA Client: listener"), 3u);
}

// ---- Lifetimes ----

// A listener on the worker thread writes through a node (which holds its connection for the
// call) while the host drops its last reference to the connection: the connection is then
// destroyed on its own worker thread, which must not wait for itself.
TEST(WorkerLifetime, ConnectionReleasedOnItsOwnWorkerThread) {
    TestServer server;
    server.addScalar("speed", std::int32_t{1});
    server.start();
    HandBuilt built(server.endpointUrl(), {nodeJson("speed")});
    Lines lines;
    built.connection->setDiagnostics(lines.sink());
    built.connection->prepare();
    auto& speed = *built.nodes.at(0);
    ASSERT_TRUE(waitUntil([&] { return valueStatus(speed) == 0; }, kDeadline));

    const auto write = corvane::testing::writeHandle(speed);
    ASSERT_TRUE(write);
    std::atomic<std::shared_ptr<Connection>> held(std::move(built.connection));
    std::atomic<bool> armed{false};
    std::atomic<bool> releasedOnWorker{false};
    const auto subscription = eventOf(speed, process::Event::kChanged)
                                  ->subscribe([&](const process::Event&, data::TimePoint) {
                                      if (!armed.exchange(false)) return;
                                      auto last = held.exchange(nullptr);
                                      EXPECT_FALSE(write->write(std::int32_t{5}));
                                      last.reset(); // the connection goes here
                                      releasedOnWorker = true;
                                  });
    armed = true;
    server.setScalar("speed", std::int32_t{2});
    ASSERT_TRUE(waitUntil([&] { return releasedOnWorker.load(); }, kDeadline));

    // The worker finishes by itself: the loss is published and the session closed.
    EXPECT_TRUE(waitUntil([&] { return valueStatus(speed) == UA_STATUSCODE_BAD; }, kDeadline));
    EXPECT_TRUE(waitUntil([&] { return server.sessionCount() == 0; }, kDeadline));
    EXPECT_TRUE(lines.all().empty()) << lines.all().front();
}

// A node that the host releases on its own while its connection runs keeps its monitored
// item until the next teardown; notifications for it must land in memory that still exists.
TEST(WorkerLifetime, NodeReleasedWhileItsConnectionRuns) {
    TestServer server;
    server.addScalar("gone", std::int32_t{1});
    server.addScalar("kept", std::int32_t{1});
    server.start();
    HandBuilt built(server.endpointUrl(), {nodeJson("gone"), nodeJson("kept")});
    Lines lines;
    built.connection->setDiagnostics(lines.sink());
    built.connection->prepare();
    auto& kept = *built.nodes.at(1);
    ASSERT_TRUE(waitUntil([&] { return valueStatus(*built.nodes[0]) == 0; }, kDeadline));

    const std::weak_ptr<skill::Element> gone = built.nodes[0];
    built.nodes[0].reset();
    ASSERT_TRUE(gone.expired());
    for (std::int32_t v = 2; v <= 4; ++v) {
        server.setScalar("gone", v);
        server.setScalar("kept", v);
        ASSERT_TRUE(waitUntil(
            [&] { return corvane::testing::readValue<std::int32_t>(kept) == std::optional(v); },
            kDeadline));
    }
    built.connection->cleanup();
    // Only the node that still exists is unsubscribed at the teardown.
    EXPECT_TRUE(lines.all().empty()) << lines.all().front();
}

// Every call on an element is safe after its array node is gone, which is the host's order of
// release (parents first).
TEST(WorkerLifetime, ArrayElementOutlivesItsArrayNode) {
    skill::ElementFactory factory;
    auto connection = factory.make<Connection>();
    auto array = std::dynamic_pointer_cast<ArrayNode>(
        connection->createChildElement(arrayNodeClass(), factory));
    testing::Snippet config(R"({"nodeId":"ns=1;s=arr","dataType":"Double","arraySize":2})");
    config::Context context;
    array->load(config.object(), context);
    array->realize();
    const std::shared_ptr<ArrayNodeElement> element = array->elements()[1];
    const auto valueAttribute = element->resolveAttributeByName(model::Attribute::kValue.name);
    ASSERT_TRUE(valueAttribute);
    array.reset();
    connection.reset();

    EXPECT_FALSE(element->parent());
    std::size_t attributes = 0;
    EXPECT_FALSE(element->forEachAttribute([&](const model::Attribute&) {
        ++attributes;
        return false;
    }));
    EXPECT_EQ(attributes, 11u);
    EXPECT_TRUE(eventOf(*element, process::Event::kChanged));
    EXPECT_EQ(&element->dataType(), &data::DataType::kFloatingPoint);
    EXPECT_EQ(element->directions(), io::Direction::kRead);
    const auto value = element->makeReadHandle(*valueAttribute);
    ASSERT_TRUE(value);
    double out = -1;
    EXPECT_TRUE(value->read(out));
    EXPECT_EQ(out, 0.0);
    // The settings were the array node's: with it gone there is nothing to read them from.
    EXPECT_FALSE(element->makeReadHandle(kNodeId));
    EXPECT_FALSE(element->makeWriteHandle(*valueAttribute));
}

// ---- What the server is asked for ----

// The server sees one data-change item per node on the Value attribute, reporting, with the
// configured sampling interval (0 stays 0.0: the fastest rate), queue size 1, discard-oldest,
// both time stamps and no filter; write-only nodes and array nodes included, newest first.
TEST(WorkerRequests, MonitoredItemParametersReachTheServer) {
    TestServer server;
    for (const char* name : {"plain", "fastest", "slow", "writeOnly"})
        server.addScalar(name, std::int32_t{1});
    server.addArray("array", std::vector<std::int32_t>{1, 2});
    server.start();
    corvane::testing::RequestTap tap(server.port());
    auto model = corvane::testing::makeConnectionModel(
        tap.endpointUrl(),
        {
            R"({"name":"plain","class":"Node","config":{"nodeId":"ns=1;s=plain",
                "dataType":"Int32","accessLevel":["Read"]}})",
            R"({"name":"fastest","class":"Node","config":{"nodeId":"ns=1;s=fastest",
                "dataType":"Int32","accessLevel":["Read"],"samplingInterval":0}})",
            R"({"name":"slow","class":"Node","config":{"nodeId":"ns=1;s=slow",
                "dataType":"Int32","accessLevel":["Read"],"samplingInterval":1000}})",
            R"({"name":"writeOnly","class":"Node","config":{"nodeId":"ns=1;s=writeOnly",
                "dataType":"Int32","accessLevel":["Write"]}})",
            R"({"name":"array","class":"ArrayNode","config":{"nodeId":"ns=1;s=array",
                "dataType":"Int32","arraySize":2}})",
        });
    model->prepare();
    ASSERT_TRUE(tap.waitForMonitoredItems(5, kDeadline));
    const auto items = tap.monitoredItems();
    ASSERT_EQ(items.size(), 5u);

    const struct {
        const char* nodeId;
        double samplingInterval;
    } expected[] = {{"ns=1;s=array", 250.0},
                    {"ns=1;s=writeOnly", 250.0},
                    {"ns=1;s=slow", 1000.0},
                    {"ns=1;s=fastest", 0.0},
                    {"ns=1;s=plain", 250.0}};
    // Closing the session up deletes the subscription, and with it every item, in one request.
    model->teardown();
    EXPECT_EQ(tap.requests(UA_NS0ID_DELETESUBSCRIPTIONSREQUEST_ENCODING_DEFAULTBINARY), 1u);
    EXPECT_EQ(tap.requests(UA_NS0ID_DELETEMONITOREDITEMSREQUEST_ENCODING_DEFAULTBINARY), 0u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].nodeId);
        const auto& item = items[i];
        EXPECT_EQ(item.nodeId, expected[i].nodeId);
        EXPECT_EQ(item.samplingInterval, expected[i].samplingInterval);
        EXPECT_EQ(item.attributeId, UA_ATTRIBUTEID_VALUE);
        EXPECT_EQ(item.monitoringMode, UA_MONITORINGMODE_REPORTING);
        EXPECT_EQ(item.queueSize, 1u);
        EXPECT_TRUE(item.discardOldest);
        EXPECT_FALSE(item.hasFilter);
        EXPECT_EQ(item.timestampsToReturn, UA_TIMESTAMPSTORETURN_BOTH);
        EXPECT_NE(item.subscriptionId, 0u);
    }
}

// Items are created in requests of many, as large as the server allows: the limit a server
// advertises is kept, a request that a server refuses as too large is sent again in smaller
// parts, and every node gets its own result either way.
TEST(WorkerRequests, ItemsAreCreatedInBatchesThatTheServerAccepts) {
    const struct {
        bool advertised;
        std::size_t requests; // CreateMonitoredItems requests seen, refused ones included
        std::size_t items;    // items asked for in them
    } cases[] = {
        {true, 4, 7}, // 2 + 2 + 2 + 1
        // 7 refused, then 3 refused (1 and 2 accepted) and 4 refused (2 and 2 accepted)
        {false, 7, 7 + 3 + 1 + 2 + 4 + 2 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.advertised ? "advertised" : "learnt by refusal");
        TestServer server;
        std::vector<std::string> children;
        for (int i = 0; i < 7; ++i) {
            const std::string name = fmt::format("v{}", i);
            if (i != 3) server.addScalar(name, std::int32_t{i});
            children.push_back(fmt::format(
                R"({{"name":"{}","class":"Node","config":{{"nodeId":"{}","dataType":"Int32",)"
                R"("accessLevel":["Read"]}}}})",
                name, TestServer::nodeId(name)));
        }
        server.setMaxMonitoredItemsPerCall(2, c.advertised);
        server.start();
        corvane::testing::RequestTap tap(server.port());
        auto model = corvane::testing::makeConnectionModel(tap.endpointUrl(), children);
        model->prepare();
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            auto& node = *model->find(fmt::format("c/v{}", i))->element;
            // v3 is unknown to the server: only its own item is refused.
            const std::uint32_t expected = i == 3 ? UA_STATUSCODE_BADNODEIDUNKNOWN : 0u;
            EXPECT_TRUE(waitUntil([&] { return valueStatus(node) == expected; }, kDeadline));
        }
        EXPECT_EQ(tap.createMonitoredItemsRequests(), c.requests);
        EXPECT_EQ(tap.monitoredItems().size(), c.items);
    }
}

} // namespace
} // namespace corvane::plugins::opcUaClient
