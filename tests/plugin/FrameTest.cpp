// The plug-in frame: skill and element classes, creation of elements, the attribute, event and
// task definitions and the order in which elements present them.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/ArrayNode.h"
#include "node/ArrayNodeElement.h"
#include "ConfigTestSupport.h"
#include "connection/Connection.h"
#include "base/Definitions.h"
#include "base/ElementClasses.h"
#include "node/Node.h"
#include "Skill.h"
#include "SkillClass.h"
#include "corvane/skill/Skill.h"

namespace corvane::plugins::opcUaClient {
namespace {

using testing::readAttribute;
using testing::Snippet;
using utils::core::Uuid;
using Access = model::Attribute::Access;

// Collects every attribute an element presents, in order; the visitor returns false to keep
// walking, and forEachAttribute returns false once the walk reaches the end.
std::vector<model::Attribute> attributesOf(skill::Element& element) {
    std::vector<model::Attribute> out;
    EXPECT_FALSE(element.forEachAttribute([&](const model::Attribute& a) {
        out.push_back(a);
        return false;
    }));
    return out;
}

// Names first, for a readable failure; then the whole definitions.
void expectAttributes(skill::Element& element, const std::vector<model::Attribute>& expected) {
    const auto actual = attributesOf(element);
    const auto names = [](const std::vector<model::Attribute>& attributes) {
        std::vector<std::string_view> out;
        for (const auto& a : attributes) out.push_back(a.name);
        return out;
    };
    EXPECT_EQ(names(actual), names(expected));
    EXPECT_EQ(actual, expected);
}

// Neither pointer ordering before the other by owner means both use one control block, even when
// they point at different objects, as aliasing pointers do.
template <class A, class B>
bool sharesOwnership(const std::shared_ptr<A>& a, const std::shared_ptr<B>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// A connection with loaded children, made the way the host makes them.
class Frame : public ::testing::Test {
protected:
    // Creates a child through the connection the way the host does and loads it; T must be the
    // type that elementClass creates, or the dynamic cast gives null.
    template <class T>
    std::shared_ptr<T> child(const skill::Element::Class& elementClass, std::string_view json) {
        auto element =
            std::dynamic_pointer_cast<T>(connection->createChildElement(elementClass, factory));
        Snippet snippet(json);
        element->load(snippet.object(), context);
        return element;
    }
    // By default an Int32 node with Read and Write access, sampled every 500, which the handle
    // tests rely on.
    std::shared_ptr<Node> node(std::string_view json = R"({"nodeId": "ns=2;s=Speed",
            "dataType": "Int32", "accessLevel": ["Read", "Write"], "samplingInterval": 500})") {
        return child<Node>(nodeClass(), json);
    }
    // By default an array node of three Int16 entries, so elements() has indices 0 to 2.
    std::shared_ptr<ArrayNode> arrayNode(std::string_view json = R"({"nodeId": "ns=2;s=Line",
            "dataType": "Int16", "arraySize": 3, "samplingInterval": 100})") {
        return child<ArrayNode>(arrayNodeClass(), json);
    }

    skill::ElementFactory factory;
    // A default context, since these snippets name no files.
    config::Context context;
    std::shared_ptr<Connection> connection = factory.make<Connection>();
};

// The skill is registered under its name, and the registry returns this same object.
TEST(SkillClass, DescribesAndRegistersTheSkill) {
    EXPECT_EQ(skillClass().name(), "OPCUAClient");
    EXPECT_EQ(skillClass().uuid(), Uuid::parse("650f1100-10c9-4d82-848c-b111fa8da3c5"));
    EXPECT_EQ(skill::Registry::instance().find("OPCUAClient"), &skillClass());
}

// forEachElementClass must report these four class objects in exactly this order, each with its
// name, uuid and description.
TEST(SkillClass, ReportsFourElementClassesInOrder) {
    const struct {
        const skill::Element::Class* object;
        const char* name;
        const char* uuid;
        const char* description;
    } expected[] = {
        {&connectionClass(), "Connection", "3c3c8402-dc08-4eb4-bcb3-e77267807670",
         "OPC UA connection"},
        {&nodeClass(), "Node", "790a9670-0cb4-45b0-9c2a-efa97dd85a22", "OPC UA node"},
        {&arrayNodeClass(), "ArrayNode", "825d77d6-f25f-40e4-9c49-b22af5e84e61",
         "OPC UA array node"},
        {&arrayNodeElementClass(), "ArrayNodeElement", "44e2e16f-374a-4530-8dd9-a0082ea38d3f",
         "OPC UA Array node element"},
    };
    std::vector<const skill::Element::Class*> reported;
    skillClass().forEachElementClass(
        [&](const skill::Element::Class& c) { reported.push_back(&c); });
    ASSERT_EQ(reported.size(), std::size(expected));
    for (std::size_t i = 0; i < reported.size(); ++i) {
        EXPECT_EQ(reported[i], expected[i].object);
        EXPECT_EQ(reported[i]->name(), expected[i].name);
        EXPECT_EQ(reported[i]->uuid(), Uuid::parse(expected[i].uuid));
        EXPECT_EQ(reported[i]->description(), expected[i].description);
    }
}

// A skill makes only connections; the other classes give null without using the factory, so made()
// counts the single connection.
TEST(Skill, CreatesOnlyConnections) {
    const auto skill = skillClass().createSkill();
    ASSERT_TRUE(skill);
    skill::ElementFactory factory;
    EXPECT_TRUE(
        std::dynamic_pointer_cast<Connection>(skill->createElement(connectionClass(), factory)));
    for (const auto* other : {&nodeClass(), &arrayNodeClass(), &arrayNodeElementClass()})
        EXPECT_FALSE(skill->createElement(*other, factory)) << other->name();
    EXPECT_EQ(factory.made(), 1u);
}

// A connection makes nodes and array nodes, refuses connections and array node elements, and lists
// only the two children it made.
TEST_F(Frame, ConnectionCreatesOnlyNodesAndArrayNodes) {
    EXPECT_TRUE(
        std::dynamic_pointer_cast<Node>(connection->createChildElement(nodeClass(), factory)));
    EXPECT_TRUE(std::dynamic_pointer_cast<ArrayNode>(
        connection->createChildElement(arrayNodeClass(), factory)));
    EXPECT_FALSE(connection->createChildElement(connectionClass(), factory));
    EXPECT_FALSE(connection->createChildElement(arrayNodeElementClass(), factory));
    EXPECT_EQ(std::distance(connection->nodeList().begin(), connection->nodeList().end()), 2);
}

// nodeList holds weak references with the newest child first; releasing the only owner of the
// second child leaves its entry in place but expired.
TEST_F(Frame, NodeListRunsNewestFirstWithoutOwning) {
    auto first = connection->createChildElement(nodeClass(), factory);
    auto second = connection->createChildElement(arrayNodeClass(), factory);
    auto third = connection->createChildElement(nodeClass(), factory);
    const std::vector<AbstractNode*> expected{std::dynamic_pointer_cast<Node>(third).get(),
                                              std::dynamic_pointer_cast<ArrayNode>(second).get(),
                                              std::dynamic_pointer_cast<Node>(first).get()};
    std::vector<AbstractNode*> listed;
    for (const auto& weak : connection->nodeList()) listed.push_back(weak.lock().get());
    EXPECT_EQ(listed, expected);

    second.reset();
    EXPECT_TRUE(std::next(connection->nodeList().begin())->expired());
}

// Each plug-in attribute has a fixed uuid, name, data type and kind, and every one of them is
// read-only.
TEST(Definitions, PluginAttributes) {
    const struct {
        const model::Attribute& attribute;
        const char* uuid;
        std::string_view name;
        const data::DataType& type;
        std::uint32_t kind;
    } cases[] = {
        {kConnectionStatus, "79f5f658-6685-42b8-8591-347885cf9beb", "connectionStatus",
         data::DataType::kInteger, 0},
        {kConnectionStatusMessage, "197ed888-c15f-4e9c-a7c5-e84a04b9f9de",
         "connectionStatusMessage", data::DataType::kString, 0},
        {kUserName, "f5aae74e-8ead-4fdf-b993-3f5d6f6ad009", "userName", data::DataType::kString, 0},
        {kEndpointUrl, "f670fa2d-9712-43db-83a6-c22f47056a83", "endpointUrl",
         data::DataType::kString, 0},
        {kWritesCompleted, "ac2f70ba-6c56-4dda-b2d2-269ad4f34164", "writesCompleted",
         data::DataType::kInteger, 0},
        {kLastWriteStatus, "fa6df695-4f33-4e3d-bdaf-a20c65ffa3c4", "lastWriteStatus",
         data::DataType::kInteger, 0},
        {kValueStatus, "7a77560b-c646-440a-b62e-2c3ae59653e3", "valueStatus",
         data::DataType::kInteger, 1},
        {kValueStatusMessage, "1737bcde-e0a1-491d-87bf-e4bd3f08b5c8", "valueStatusMessage",
         data::DataType::kString, 1},
        {kServerTime, "ace0c6c6-6224-4de0-af78-cdecd4e4e0b4", "serverTime",
         data::DataType::kTimeStamp, 1},
        {kNodeId, "4d6d1a12-29df-4bd3-b57a-63bce8034990", "nodeId", data::DataType::kString, 3},
        {kSamplingInterval, "f8039b2c-c269-41df-bf5e-de5292c05cda", "samplingInterval",
         data::DataType::kInteger, 3},
        {kArraySize, "d53c1dd5-3614-4c80-acbc-76cde56122a8", "arraySize", data::DataType::kInteger,
         0},
        {kDataTypeAttribute, "0c93a511-559f-406f-a912-efea2367ee11", model::Attribute::kDataType,
         data::DataType::kString, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.attribute.uuid, Uuid::parse(c.uuid)) << c.name;
        EXPECT_EQ(c.attribute.name, c.name);
        EXPECT_EQ(*c.attribute.dataType, c.type) << c.name;
        EXPECT_EQ(c.attribute.kind, c.kind) << c.name;
        EXPECT_EQ(c.attribute.access, Access::kReadOnly) << c.name;
    }
}

// valueAttribute gives the value role with the requested access and type, and the same object on
// every call with the same pair; quality is not a value type and throws std::invalid_argument.
TEST(Definitions, ValueAttributesCopyTheValueRole) {
    for (const auto* type :
         {&data::DataType::kBoolean, &data::DataType::kInteger, &data::DataType::kFloatingPoint,
          &data::DataType::kString, &data::DataType::kTimeStamp, &data::DataType::kUuid}) {
        for (const auto access : {Access::kReadOnly, Access::kWriteOnly, Access::kReadWrite}) {
            const model::Attribute& a = valueAttribute(*type, access);
            EXPECT_EQ(a, model::Attribute::kValue.with(access, *type)) << type->name();
            EXPECT_EQ(&a, &valueAttribute(*type, access)) << "one definition per combination";
        }
    }
    EXPECT_THROW(valueAttribute(data::DataType::kQuality, Access::kReadOnly),
                 std::invalid_argument);
}

// Nodes and array elements present their three own settings, then the value holder's eight
// attributes starting with the value; the array node presents its settings plus arraySize and no
// value.
TEST_F(Frame, AttributeOrders) {
    const auto valueHolderAttributes = [](const model::Attribute& value) {
        return std::vector<model::Attribute>{value,
                                             model::Attribute::kQuality,
                                             model::Attribute::kUpdateTime,
                                             model::Attribute::kChangeTime,
                                             kValueStatus,
                                             kValueStatusMessage,
                                             kServerTime,
                                             model::Attribute::kSourceTime};
    };
    const std::vector<model::Attribute> own{kNodeId, kDataTypeAttribute, kSamplingInterval};
    auto concat = [](std::vector<model::Attribute> a, const std::vector<model::Attribute>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // The connection's seven attributes, in this order.
    expectAttributes(*connection,
                     {kConnectionStatus, kConnectionStatusMessage, kUserName, kEndpointUrl,
                      model::Attribute::kDeviceState, kWritesCompleted, kLastWriteStatus});
    const auto n = node();
    expectAttributes(*n, concat(own, valueHolderAttributes(valueAttribute(data::DataType::kInteger,
                                                                          Access::kReadWrite))));
    const auto array = arrayNode();
    expectAttributes(*array, concat(own, {kArraySize}));
    // Element 2, the last of the three, shows the array's settings with a read-only value.
    expectAttributes(*array->elements().at(2),
                     concat(own, valueHolderAttributes(
                                     valueAttribute(data::DataType::kInteger, Access::kReadOnly))));
}

// For each position stop, the visitor returns true there; the walk must end at once after stop + 1
// visits, and forEachAttribute then returns true.
TEST_F(Frame, VisitorReturningTrueEndsTheWalk) {
    const auto n = node();
    const auto array = arrayNode();
    for (skill::Element* element :
         {static_cast<skill::Element*>(connection.get()), static_cast<skill::Element*>(n.get()),
          static_cast<skill::Element*>(array.get()),
          static_cast<skill::Element*>(array->elements()[1].get())}) {
        const auto all = attributesOf(*element);
        for (std::size_t stop = 0; stop < all.size(); ++stop) {
            std::size_t visited = 0;
            EXPECT_TRUE(element->forEachAttribute([&](const model::Attribute&) {
                return visited++ == stop;
            })) << all[stop].name;
            EXPECT_EQ(visited, stop + 1) << all[stop].name;
        }
    }
}

// Before realize the status message has no value; realize sets the starting values: status
// 0x80000000, "no data yet" and device state false.
TEST_F(Frame, ConnectionStateIsReadableFromRealize) {
    EXPECT_EQ(connection->makeReadHandle(kConnectionStatusMessage)->error(),
              data::ReadHandle::Error::kNotAvailable);
    connection->realize();
    EXPECT_EQ(readAttribute<std::uint32_t>(*connection, kConnectionStatus), 0x80000000u);
    EXPECT_EQ(readAttribute<std::string>(*connection, kConnectionStatusMessage), "no data yet");
    EXPECT_EQ(readAttribute<bool>(*connection, model::Attribute::kDeviceState), false);
}

// Settings attributes read the loaded settings without any realize.
TEST_F(Frame, ConnectionSettingsAttributes) {
    Snippet snippet(R"({"endpointUrl": "opc.tcp://plc1:4840"})");
    connection->load(snippet.object(), context);
    EXPECT_EQ(readAttribute<std::string>(*connection, kUserName), "");
    EXPECT_EQ(readAttribute<std::string>(*connection, kEndpointUrl), "opc.tcp://plc1:4840");

    // A handle keeps the connection's strings alive.
    const auto handle = connection->makeReadHandle(kEndpointUrl);
    // The handle can still read the URL after the last owner of the connection is gone.
    connection.reset();
    std::string url;
    ASSERT_TRUE(handle->read(url));
    EXPECT_EQ(url, "opc.tcp://plc1:4840");
}

// A connection answers only for its own attributes: node attributes and any value attribute get no
// handle, and its status cannot be written.
TEST_F(Frame, ConnectionHasNoHandleForOthersAttributes) {
    connection->realize();
    for (const model::Attribute* other :
         {&kServerTime, &kNodeId, &kArraySize,
          &valueAttribute(data::DataType::kInteger, Access::kReadOnly)})
        EXPECT_FALSE(connection->makeReadHandle(*other)) << other->name;
    EXPECT_FALSE(connection->makeWriteHandle(kConnectionStatus));
}

// The connection offers kConnected and then kDisconnected as two distinct events, plus one
// kReconnect task, and each shares ownership with the connection, so holding one keeps the
// connection alive.
TEST_F(Frame, ConnectionEventsAndTaskShareItsOwnership) {
    std::vector<process::Event::Role> roles;
    std::vector<std::shared_ptr<process::Event>> events;
    EXPECT_FALSE(connection->forEachEvent([&](const auto& role, auto event) {
        roles.push_back(role);
        events.push_back(std::move(event));
        return false;
    }));
    EXPECT_EQ(roles, (std::vector{process::Event::kConnected, process::Event::kDisconnected}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0], events[1]);
    for (const auto& event : events) EXPECT_TRUE(sharesOwnership(event, connection));

    std::shared_ptr<process::Task> task;
    // Returning true ends the walk, so forEachTask reports true.
    EXPECT_TRUE(connection->forEachTask([&](const auto& role, auto t) {
        EXPECT_EQ(role, process::Task::kReconnect);
        task = std::move(t);
        return true;
    }));
    ASSERT_TRUE(task);
    EXPECT_TRUE(sharesOwnership(task, connection));
    task->run(); // only records the request: nothing waits for a worker
}

TEST_F(Frame, CategoriesAndDataPoints) {
    const auto n = node();
    const auto array = arrayNode();
    const auto& element = *array->elements()[0];
    // The connection and the array node report categories other than data point and don't act as
    // data points, while the node and each element are data points.
    EXPECT_EQ(static_cast<std::uint32_t>(connection->category()), 6u);
    EXPECT_EQ(static_cast<std::uint32_t>(array->category()), 1u);
    EXPECT_EQ(n->category(), skill::ElementCategory::kDataPoint);
    EXPECT_EQ(element.category(), skill::ElementCategory::kDataPoint);
    EXPECT_FALSE(connection->doAsDataPoint());
    EXPECT_FALSE(array->doAsDataPoint());

    EXPECT_EQ(n->dataType(), data::DataType::kInteger);
    // The node loaded with Read and Write reports 3 here, the read-only element 1.
    EXPECT_EQ(n->directions().value(), 3u);
    EXPECT_EQ(element.dataType(), data::DataType::kInteger);
    EXPECT_EQ(element.directions().value(), 1u);
}

// A realized node reads back its loaded settings, gives read and write handles for its value and
// none for arraySize, refuses writes to settings, and its one event is its data's changed event.
TEST_F(Frame, NodeHandlesAndEvent) {
    const auto n = node();
    n->realize();
    const auto& value = valueAttribute(data::DataType::kInteger, Access::kReadWrite);
    EXPECT_EQ(readAttribute<std::string>(*n, kNodeId), "ns=2;s=Speed");
    EXPECT_EQ(readAttribute<std::string>(*n, kDataTypeAttribute), "Int32");
    EXPECT_EQ(readAttribute<std::uint32_t>(*n, kSamplingInterval), 500u);
    EXPECT_TRUE(n->makeReadHandle(value));
    EXPECT_FALSE(n->makeReadHandle(kArraySize)) << "answered by the value holder";
    EXPECT_TRUE(n->makeWriteHandle(value));
    EXPECT_FALSE(n->makeWriteHandle(kNodeId));

    std::shared_ptr<process::Event> changed;
    EXPECT_TRUE(n->forEachEvent([&](const auto& role, auto event) {
        EXPECT_EQ(role, process::Event::kChanged);
        changed = std::move(event);
        return true;
    }));
    EXPECT_EQ(changed.get(), &n->nodeData()->changedEvent());
}

// invalidate overrides an earlier Good status: the status reads 0x80000000, and the commit time is
// the time passed to invalidate, not the moment of the call.
TEST_F(Frame, InvalidateMarksTheValueBadAtTheGivenTime) {
    const auto n = node();
    n->realize();
    const auto at = [](std::int64_t ticks) { return data::TimePoint(data::Ticks(ticks)); };
    n->nodeData()->setStatus(at(1000), UA_STATUSCODE_GOOD);
    n->invalidate(at(2000));
    const auto handle = n->makeReadHandle(kValueStatus);
    std::uint32_t status = 0;
    ASSERT_TRUE(handle && handle->read(status));
    EXPECT_EQ(status, 0x80000000u);
    EXPECT_EQ(handle->commitTime(), at(2000));
}

// Each element reads its own entry of the array's latest data change, shows the array's settings,
// shares its single changed event, and has neither an arraySize handle nor a write handle.
TEST_F(Frame, ArrayElementsShowTheArraysSettingsValuesAndEvent) {
    const auto array = arrayNode();
    array->realize();
    std::int16_t entries[] = {10, 20, 30};
    UA_DataValue dataValue;
    UA_DataValue_init(&dataValue);
    UA_Variant_setArray(&dataValue.value, entries, 3, &UA_TYPES[UA_TYPES_INT16]); // borrowed
    dataValue.hasValue = true;
    // Feeding the change once through the array's node data is enough for all three elements to
    // read their entries.
    array->nodeData()->dataChanged(data::now(), dataValue, UA_STATUSCODE_GOOD, 0, 0);

    const auto& value = valueAttribute(data::DataType::kInteger, Access::kReadOnly);
    EXPECT_FALSE(array->makeReadHandle(value)) << "the array node has no value attribute";
    for (std::size_t i = 0; i < 3; ++i) {
        auto& element = *array->elements()[i];
        EXPECT_EQ(readAttribute<std::int16_t>(element, value), entries[i]);
        EXPECT_EQ(readAttribute<std::string>(element, kNodeId), "ns=2;s=Line");
        EXPECT_EQ(readAttribute<std::string>(element, kDataTypeAttribute), "Int16");
        EXPECT_EQ(readAttribute<std::uint32_t>(element, kSamplingInterval), 100u);
        EXPECT_FALSE(element.makeReadHandle(kArraySize));
        EXPECT_FALSE(element.makeWriteHandle(value));

        std::shared_ptr<process::Event> changed;
        EXPECT_TRUE(element.forEachEvent([&](const auto& role, auto event) {
            EXPECT_EQ(role, process::Event::kChanged);
            changed = std::move(event);
            return true;
        }));
        EXPECT_EQ(changed.get(), &array->nodeData()->changedEvent()) << "one event per array";
    }
}

// The array node gives no write handle, and write returns kNotWritable even for a scalar of the
// matching type.
TEST_F(Frame, ArrayNodeRefusesWrites) {
    const auto array = arrayNode();
    EXPECT_FALSE(
        array->makeWriteHandle(valueAttribute(data::DataType::kInteger, Access::kReadOnly)));

    std::int16_t scalar = 5;
    EXPECT_EQ(array->write(OwnedVariant::scalarCopy(&scalar, UA_TYPES[UA_TYPES_INT16])),
              data::WriteHandle::makeError(data::WriteHandle::Errc::kNotWritable));
}

} // namespace
} // namespace corvane::plugins::opcUaClient
