// Array nodes end to end: the server's array lands in the elements as one update, arrays of the
// wrong shape or type are refused as a whole, and nothing of an array can be written.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "node/ArrayNode.h"
#include "node/ArrayNodeElement.h"
#include "ConfigTestSupport.h"
#include "connection/Connection.h"
#include "base/ElementClasses.h"
#include "HostHarness.h"
#include "TestServer.h"
#include "WaitUntil.h"
#include "corvane/host/Model.h"

namespace corvane::plugins::opcUaClient {
namespace {

using namespace std::chrono_literals;
using corvane::testing::EventLog;
using corvane::testing::TestServer;
using corvane::testing::Variant;
using corvane::testing::waitUntil;

// Each wait below gives up after five seconds.
constexpr auto kTimeout = 5s;
// The status code every element's valueStatus must show once the server serves an array the node
// cannot take.
constexpr std::uint32_t kBadTypeMismatch = 0x80740000;

// Doubled braces are literal braces in fmt; the node expects exactly three Int32 entries and uses
// a sampling interval of 0.
std::string arrayJson(std::string_view name, std::string_view variable) {
    return fmt::format(R"({{"name":"{}","class":"ArrayNode","config":{{"nodeId":"{}",)"
                       R"("dataType":"Int32","arraySize":3,"samplingInterval":0}}}})",
                       name, TestServer::nodeId(variable));
}

std::unique_ptr<host::Model> makeModel(const TestServer& server,
                                       const std::vector<std::string>& children) {
    // A connection model named "c" pointing at the test server, with the given children.
    return corvane::testing::makeConnectionModel(server.endpointUrl(), children);
}

// Throws when "c/<name>" is missing or is not an ArrayNode, so a test stops instead of using a
// null pointer.
ArrayNode& arrayNode(const host::Model& model, std::string_view name) {
    auto* entry = model.find(fmt::format("c/{}", name));
    auto* array = entry ? dynamic_cast<ArrayNode*>(entry->element.get()) : nullptr;
    if (array == nullptr) throw std::logic_error("no array node " + std::string(name));
    return *array;
}

// The elements' values, read through their own read handles.
std::optional<std::vector<std::int32_t>> valuesOf(const ArrayNode& array) {
    std::vector<std::int32_t> values;
    for (const auto& element : array.elements()) {
        const auto value = corvane::testing::readValue<std::int32_t>(*element);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// An attribute that cannot be read counts as T{}, for example 0 or an empty string, and so fails a
// comparison against real values.
template <class T>
std::vector<T> attributeOfEach(const ArrayNode& array, std::string_view name) {
    std::vector<T> out;
    for (const auto& element : array.elements())
        out.push_back(corvane::testing::read<T>(*element, name).value_or(T{}));
    return out;
}

TEST(ArrayNodeEndToEnd, ServerArrayLandsInTheElementsWithOneChangedEventPerUpdate) {
    TestServer server;
    server.addArray<std::int32_t>("arr", {10, 20, 30});
    server.start();
    auto model = makeModel(server, {arrayJson("a", "arr")});
    ArrayNode& array = arrayNode(*model, "a");
    ASSERT_EQ(array.elements().size(), 3u);
    // Array node and elements publish one event object; listening once sees every raise.
    EventLog events;
    events.watch(array, "a");
    // Every element must hand out the array node's own changedEvent object, which is why watching
    // the array alone sees each raise.
    for (const auto& element : array.elements())
        element->forEachEvent([&](const auto&, std::shared_ptr<process::Event> event) {
            EXPECT_EQ(event.get(), &array.nodeData()->changedEvent());
            return false;
        });
    // The listener is attached before prepare, so the first update is counted.
    model->prepare();

    using Values = std::vector<std::int32_t>;
    ASSERT_TRUE(waitUntil([&] { return valuesOf(array) == Values{10, 20, 30}; }, kTimeout));
    ASSERT_TRUE(events.waitForCount("a:changed", 1, kTimeout));
    // One update stamps all three entries: the update times are non-zero and identical.
    const auto updateTimes = attributeOfEach<data::TimePoint>(array, "updateTime");
    EXPECT_NE(updateTimes[0], data::TimePoint{});
    EXPECT_EQ(updateTimes, std::vector<data::TimePoint>(3, updateTimes[0]));
    EXPECT_EQ(attributeOfEach<data::Quality>(array, "quality"),
              std::vector<data::Quality>(3, data::Quality::kGood));

    server.setArray<std::int32_t>("arr", {11, 21, 31});
    ASSERT_TRUE(waitUntil([&] { return valuesOf(array) == Values{11, 21, 31}; }, kTimeout));
    ASSERT_TRUE(events.waitForCount("a:changed", 2, kTimeout));
    // Two updates of three entries each must raise two events, not six.
    EXPECT_EQ(events.count("a:changed"), 2u) << "one event per update, not one per entry";
}

TEST(ArrayNodeEndToEnd, WrongLengthShapeOrTypeGivesBadTypeMismatchOnEveryElementAndKeepsValues) {
    struct Case {
        std::string variable;
        Variant served;
    };
    // Wrong length (four entries), wrong shape (a scalar) and wrong type (doubles), each for a
    // node that expects three Int32 entries.
    const Case cases[] = {
        {"fourEntries", Variant::ofArray<std::int32_t>({1, 2, 3, 4})},
        {"scalar", Variant::of(std::int32_t{1})},
        {"doubles", Variant::ofArray<double>({1.0, 2.0, 3.0})},
    };
    TestServer server;
    std::vector<std::string> children;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Any type and shape, so that the server can later serve the wrong one.
        server.addVariable(cases[i].variable, Variant::ofArray<std::int32_t>({10, 20, 30}).raw(),
                           true, true);
        children.push_back(arrayJson(fmt::format("a{}", i), cases[i].variable));
    }
    server.start();
    auto model = makeModel(server, children);
    model->prepare();

    using Values = std::vector<std::int32_t>;
    // The good values must have arrived first, or the later check that they were kept would prove
    // nothing.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ArrayNode& array = arrayNode(*model, fmt::format("a{}", i));
        ASSERT_TRUE(waitUntil([&] { return valuesOf(array) == Values{10, 20, 30}; }, kTimeout));
    }
    for (const auto& c : cases) server.setValue(c.variable, c.served.raw());

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].variable);
        const ArrayNode& array = arrayNode(*model, fmt::format("a{}", i));
        // A rejected array marks all three elements bad together; no element keeps a good status.
        ASSERT_TRUE(waitUntil(
            [&] {
                return attributeOfEach<std::uint32_t>(array, "valueStatus") ==
                       std::vector<std::uint32_t>(3, kBadTypeMismatch);
            },
            kTimeout));
        EXPECT_EQ(attributeOfEach<std::string>(array, "valueStatusMessage"),
                  std::vector<std::string>(3, "BadTypeMismatch"));
        EXPECT_EQ(attributeOfEach<data::Quality>(array, "quality"),
                  std::vector<data::Quality>(3, data::Quality::kBad));
        // The values from before the bad update stay in place.
        EXPECT_EQ(valuesOf(array), (Values{10, 20, 30}));
    }
}

TEST(ArrayNodeEndToEnd, NeitherTheArrayNodeNorItsElementsCanBeWritten) {
    // The server is never started; only its endpoint URL goes into the model.
    const TestServer server; // only for its address: nothing here reaches the connection
    auto model = makeModel(server, {arrayJson("a", "arr")});
    ArrayNode& array = arrayNode(*model, "a");

    // The array node itself and each of its elements.
    std::vector<skill::Element*> all{&array};
    for (const auto& element : array.elements()) all.push_back(element.get());
    for (skill::Element* element : all) {
        SCOPED_TRACE(element->primaryKey());
        std::size_t attributes = 0;
        // Every attribute of every element must refuse a write handle.
        element->forEachAttribute([&](const model::Attribute& attribute) {
            ++attributes;
            EXPECT_FALSE(element->makeWriteHandle(attribute)) << attribute.name;
            return false;
        });
        // Guards against an element with too few attributes, where the loop above would check
        // almost nothing.
        EXPECT_GE(attributes, 4u);
    }

    std::int32_t scalar = 5;
    // A real Int32 variant, so the write is refused for not being writable rather than for being
    // empty.
    OwnedVariant variant = OwnedVariant::scalarCopy(&scalar, UA_TYPES[UA_TYPES_INT32]);
    ASSERT_FALSE(variant.empty());
    // The refused value is still released (the leak checker watches).
    const std::error_code error = static_cast<AbstractNode&>(array).write(std::move(variant));
    EXPECT_EQ(error, data::WriteHandle::makeError(data::WriteHandle::Errc::kNotWritable));
    EXPECT_STREQ(error.category().name(), "Corvane.writeHandle");
    EXPECT_EQ(error.message(), "attribute is not writable");
}

// The host keeps an element's event pointer as long as it listens; the array node, which holds
// the event, may be gone by then (the host releases parents first).
TEST(ArrayNodeLifetime, ElementEventPointerKeepsTheSharedEventAlive) {
    // Builds a connection and its array child directly, without a host model or a server.
    skill::ElementFactory factory;
    const auto connection = factory.make<Connection>();
    auto array = std::dynamic_pointer_cast<ArrayNode>(
        connection->createChildElement(arrayNodeClass(), factory));
    ASSERT_TRUE(array);
    opcUaClient::testing::Snippet config(
        R"({"nodeId":"ns=1;s=arr","dataType":"Int32","arraySize":2})");
    config::Context context;
    array->load(config.object(), context);

    std::shared_ptr<process::Event> event;
    // Keeps the second element's event pointer and returns true after it.
    array->elements()[1]->forEachEvent([&](const auto&, std::shared_ptr<process::Event> e) {
        event = std::move(e);
        return true;
    });
    ASSERT_TRUE(event);
    const std::weak_ptr<skill::Element> element = array->elements()[1];
    // The array node, which holds the event, is released first, as the host does with parents.
    array.reset();

    // The element outlives its parent because the event pointer shares the element's ownership.
    EXPECT_FALSE(element.expired()) << "the event pointer shares the element's ownership";
    EXPECT_EQ(event->raiseCount(), 0u);
    // Subscribing to the event after its array node is gone must still work; the subscription
    // lives until the end of the test.
    const auto subscription = event->subscribe([](const process::Event&, data::TimePoint) {});
}

} // namespace
} // namespace corvane::plugins::opcUaClient
