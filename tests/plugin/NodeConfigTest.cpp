// Loading the model objects of Node and ArrayNode: every message, where it points, and what
// the loaded node holds.

#include <cstdint>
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

namespace corvane::plugins::opcUaClient {
namespace {

using testing::decoderError;
using testing::expectError;
using testing::loadError;
using testing::readAttribute;
using testing::Snippet;
using Access = model::Attribute::Access;

constexpr const char* kEmptyNodeId = "OPC UA nodeId string notation cannot be empty";
constexpr const char* kMissingArraySize = "OPC UA array node missing array size";

std::string unknownDataType(const char* keyword) {
    return std::string("Unknown data type \"") + keyword +
           "\". Type should be one of the types specified by OPC";
}

enum Kind { kNode, kArrayNode };

// Nodes made the way the host makes them: as children of a connection.
class NodeConfig : public ::testing::Test {
protected:
    // Creates the node through the connection's createChildElement, exactly as the host does, then
    // downcasts it; any T other than Node gets the array node class, and a failed cast yields
    // null.
    template <class T>
    std::shared_ptr<T> make() {
        const auto& elementClass = std::is_same_v<T, Node> ? nodeClass() : arrayNodeClass();
        return std::dynamic_pointer_cast<T>(connection->createChildElement(elementClass, factory));
    }
    // Returns the base element so that one table of cases can mix Node and ArrayNode.
    std::shared_ptr<skill::Element> make(Kind kind) {
        if (kind == kNode) return make<Node>();
        return make<ArrayNode>();
    }
    // Loads text that must succeed. The node is returned even when loading fails, so one bad case
    // does not stop the loop. error->message is only reached when error is set, because gtest
    // streams the message only on failure.
    template <class T>
    std::shared_ptr<T> accept(std::string_view text) {
        auto node = make<T>();
        Snippet snippet(text);
        const auto error = loadError([&] { node->load(snippet.object(), context); });
        EXPECT_FALSE(error) << text << ": " << error->message;
        return node;
    }

    // One announcement from the context's callback, kept in the order the load makes children.
    struct Child {
        const skill::Element::Class* elementClass;
        std::string name;
        std::shared_ptr<skill::Element> element;
    };

    skill::ElementFactory factory;
    std::shared_ptr<Connection> connection = factory.make<Connection>();
    std::vector<Child> children;
    // Every child element that a load announces is appended to children, so tests can check its
    // class, name and position.
    config::Context context{"model.json", [this](const skill::Element::Class& c, std::string name,
                                                 std::shared_ptr<skill::Element> element) {
                                children.push_back({&c, std::move(name), std::move(element)});
                            }};
};

// The line and column are 1-based and give the spot the message must point at. In EmptyNodeId,
// column 12 is the opening quote of the empty value.
struct ErrorCase {
    Kind kind;
    const char* name;
    const char* json;
    std::string message;
    std::size_t line;
    std::size_t column;
};

const ErrorCase kErrorCases[] = {
    {kNode, "EmptyNodeId", R"({"nodeId": "", "dataType": "Int32"})", kEmptyNodeId, 1, 12},
    {kNode, "AccessLevelInLowerCase",
     R"({"nodeId": "i=85", "dataType": "Int32", "accessLevel": ["read"]})",
     R"(OPC UA node unknown "accessLevel": read)", 1, 56},
    {kNode, "AccessLevelWithUnknownEntry",
     R"({"nodeId": "i=85",
 "accessLevel": ["Read", "Wrte"]})",
     R"(OPC UA node unknown "accessLevel": Wrte)", 2, 17},
    {kNode, "EmptyAccessLevel", R"({"nodeId": "i=85", "dataType": "Int32", "accessLevel": []})",
     R"(OPC UA node empty "accessLevel" not allowed)", 1, 56},
    {kNode, "MissingNodeId", R"({"dataType": "Int32", "accessLevel": ["Read"]})",
     "OPC UA node missing nodeId", 1, 1},
    {kNode, "NullNodeId",
     R"(
  {"nodeId": "i=0", "dataType": "Int32", "accessLevel": ["Read"]})",
     "OPC UA node missing nodeId", 2, 3},
    {kNode, "MissingNodeIdAndAccessLevel", R"({"dataType": "Int32"})", "OPC UA node missing nodeId",
     1, 1},
    {kNode, "MissingAccessLevel", R"({"nodeId": "i=85", "dataType": "Int32"})",
     R"(OPC UA node missing "accessLevel")", 1, 1},
    {kNode, "MissingDataType", R"({"nodeId": "i=85", "accessLevel": ["Read"]})",
     "OPC UA node missing dataType", 1, 1},
    {kNode, "OpcUaTypeName",
     R"({"nodeId": "i=85", "dataType": "Boolean", "accessLevel": ["Read"]})",
     unknownDataType("Boolean"), 1, 32},
    {kNode, "KeywordInLowerCase",
     R"({"nodeId": "i=85",
 "dataType": "int32",
 "accessLevel": ["Read"]})",
     unknownDataType("int32"), 2, 14},
    {kNode, "ArraySizeOnNode", R"({"nodeId": "i=85", "arraySize": 3})",
     R"(unknown parameter "arraySize")", 1, 20},
    {kArrayNode, "EmptyNodeId", R"({"nodeId": "", "dataType": "Int32", "arraySize": 3})",
     kEmptyNodeId, 1, 12},
    {kArrayNode, "MissingNodeId", R"({"dataType": "Int32", "arraySize": 3})",
     "OPC UA array node missing nodeId", 1, 1},
    {kArrayNode, "NullNodeId", R"({"nodeId": "i=0", "dataType": "Int32", "arraySize": 3})",
     "OPC UA array node missing nodeId", 1, 1},
    {kArrayNode, "MissingDataType", R"({"nodeId": "i=85", "arraySize": 3})",
     "OPC UA array node missing dataType", 1, 1},
    {kArrayNode, "OpcUaTypeName", R"({"nodeId": "i=85", "dataType": "DateTime", "arraySize": 3})",
     unknownDataType("DateTime"), 1, 32},
    {kArrayNode, "KeywordBeforeArraySize", R"({"nodeId": "i=85", "dataType": "Guid"})",
     unknownDataType("Guid"), 1, 32},
    {kArrayNode, "MissingArraySize", R"({"nodeId": "i=85", "dataType": "Int32"})",
     kMissingArraySize, 1, 1},
    {kArrayNode, "ZeroArraySize", R"({"nodeId": "i=85", "dataType": "Int32", "arraySize": 0})",
     kMissingArraySize, 1, 1},
    {kArrayNode, "AccessLevelOnArrayNode",
     R"({"nodeId": "i=85", "dataType": "Int32", "arraySize": 3, )"
     R"("accessLevel": ["Read"]})",
     R"(unknown parameter "accessLevel")", 1, 57},
};

class NodeConfigError : public NodeConfig, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(NodeConfigError, StopsWithLocatedMessage) {
    const ErrorCase& c = GetParam();
    Snippet snippet(c.json);
    auto node = make(c.kind);
    expectError(loadError([&] { node->load(snippet.object(), context); }), c.message, c.line,
                c.column);
    // A load that fails must not have announced any child element through the context.
    EXPECT_TRUE(children.empty()) << "no element is made by a failed load";
}

// Case names repeat across kinds (EmptyNodeId, for example), so the kind prefix keeps each
// generated test name unique.
INSTANTIATE_TEST_SUITE_P(Messages, NodeConfigError, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) {
                             return std::string(info.param.kind == kNode ? "Node" : "ArrayNode") +
                                    info.param.name;
                         });

// The decoder's own errors, raised at the value: numbers out of range and wrong JSON types.
struct DecoderErrorCase {
    Kind kind;
    const char* name;
    const char* json;
    // Calling the decoder's own accessor on the same snippet reproduces the exact error, with its
    // location, that the load must throw. The message is therefore never hard-coded here.
    void (*raise)(Snippet&); // raises the expected error
};

// 4294967296 is 2^32, one past the 32-bit range, and 18446744073709551616 is 2^64. Each snippet
// holds only the faulty member, so these type and range errors must win over the missing-member
// errors the same text would otherwise raise.
const DecoderErrorCase kDecoderErrorCases[] = {
    {kNode, "NegativeSamplingInterval", R"({"samplingInterval": -5})",
     [](Snippet& s) { s.member("samplingInterval").throwRangeError(); }},
    {kNode, "SamplingIntervalAboveThirtyTwoBits", R"({"samplingInterval": 4294967296})",
     [](Snippet& s) { s.member("samplingInterval").throwRangeError(); }},
    {kArrayNode, "NegativeArraySize", R"({"arraySize": -1})",
     [](Snippet& s) { s.member("arraySize").throwRangeError(); }},
    {kArrayNode, "ArraySizeAboveSixtyFourBits", R"({"arraySize": 18446744073709551616})",
     [](Snippet& s) { s.member("arraySize").throwRangeError(); }},
    {kNode, "NodeIdAsNumber", R"({"nodeId": 85})",
     [](Snippet& s) { (void)s.member("nodeId").asString(); }},
    {kArrayNode, "DataTypeAsArray", R"({"dataType": ["Int32"]})",
     [](Snippet& s) { (void)s.member("dataType").asString(); }},
    {kNode, "AccessLevelAsString", R"({"accessLevel": "Read"})",
     [](Snippet& s) { (void)s.member("accessLevel").asArray(); }},
    {kNode, "AccessLevelEntryAsNumber", R"({"accessLevel": ["Read", 2]})",
     [](Snippet& s) { (void)s.member("accessLevel").asArray()[1].asString(); }},
};

class NodeConfigDecoderError : public NodeConfig,
                               public ::testing::WithParamInterface<DecoderErrorCase> {};

TEST_P(NodeConfigDecoderError, IsTheDecodersErrorAtTheValue) {
    const DecoderErrorCase& c = GetParam();
    Snippet snippet(c.json);
    // The expected error is captured first from a raise lambda that never loads anything, then
    // compared whole against the one the load throws.
    const auto expected = decoderError([&] { c.raise(snippet); });
    auto node = make(c.kind);
    expectError(loadError([&] { node->load(snippet.object(), context); }), expected);
}

INSTANTIATE_TEST_SUITE_P(Values, NodeConfigDecoderError, ::testing::ValuesIn(kDecoderErrorCases),
                         [](const auto& info) {
                             return std::string(info.param.kind == kNode ? "Node" : "ArrayNode") +
                                    info.param.name;
                         });

TEST_F(NodeConfig, NodeIdNotation) {
    const struct {
        const char* text;
        UA_UInt16 ns;
        UA_NodeIdType type;
        UA_UInt32 numeric;
        const char* string;
    } cases[] = {
        {"ns=3;i=1001", 3, UA_NODEIDTYPE_NUMERIC, 1001, nullptr},
        {"ns=2;s=Line1.Speed", 2, UA_NODEIDTYPE_STRING, 0, "Line1.Speed"},
        {"i=85", 0, UA_NODEIDTYPE_NUMERIC, 85, nullptr},
        // Texts the stack's parser refuses address a string identifier in namespace 1.
        {"Pump7", 1, UA_NODEIDTYPE_STRING, 0, "Pump7"},
        {"ns=x;s=A", 1, UA_NODEIDTYPE_STRING, 0, "ns=x;s=A"},
    };
    for (const auto& c : cases) {
        const auto node = accept<Node>(std::string(R"({"nodeId": ")") + c.text +
                                       R"(", "dataType": "Int32", "accessLevel": ["Read"]})");
        // The parsed UA_NodeId is held by the node's settings, while the text is kept separately
        // for reporting.
        const UA_NodeId& id = node->settings().nodeId();
        EXPECT_EQ(id.namespaceIndex, c.ns) << c.text;
        // ASSERT rather than EXPECT, because reading the union member of the wrong identifier type
        // would compare meaningless data.
        ASSERT_EQ(id.identifierType, c.type) << c.text;
        if (c.string) {
            const UA_String& s = id.identifier.string;
            EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(s.data), s.length), c.string);
        } else {
            EXPECT_EQ(id.identifier.numeric, c.numeric) << c.text;
        }
        // The attribute reports the text as written, not re-rendered. "Pump7" stays "Pump7" even
        // though it is held as a string identifier in namespace 1.
        EXPECT_EQ(readAttribute<std::string>(*node, kNodeId), c.text) << "reported as configured";
    }
}

// With a duplicate nodeId key the later one wins, both for the parsed id and for the text kept
// beside it.
TEST_F(NodeConfig, LaterNodeIdReplacesEarlier) {
    const auto node = accept<ArrayNode>(
        R"({"nodeId": "ns=2;s=First", "nodeId": "i=7", "dataType": "Int32", "arraySize": 1})");
    EXPECT_EQ(node->settings().nodeId().identifierType, UA_NODEIDTYPE_NUMERIC);
    EXPECT_EQ(node->settings().nodeId().identifier.numeric, 7u);
    EXPECT_EQ(node->settings().nodeIdText(), "i=7");
}

// An absent samplingInterval gives 250. A fraction is cut off rather than rounded, so 1000.9 gives
// 1000. Zero and the 32-bit maximum 4294967295 are both accepted. Node and ArrayNode are checked
// with the same member text.
TEST_F(NodeConfig, SamplingIntervalInMilliseconds) {
    const struct {
        const char* member;
        std::uint32_t expected;
    } cases[] = {{"", 250},
                 {R"(, "samplingInterval": 1000.9)", 1000},
                 {R"(, "samplingInterval": 0)", 0},
                 {R"(, "samplingInterval": 4294967295)", 4294967295u}};
    for (const auto& c : cases) {
        const auto node = accept<Node>(
            std::string(R"({"nodeId": "i=85", "dataType": "Int32", "accessLevel": ["Read"])") +
            c.member + "}");
        EXPECT_EQ(readAttribute<std::uint32_t>(*node, kSamplingInterval), c.expected) << c.member;
        const auto array = accept<ArrayNode>(
            std::string(R"({"nodeId": "i=85", "dataType": "Int32", "arraySize": 2)") + c.member +
            "}");
        EXPECT_EQ(readAttribute<std::uint32_t>(*array, kSamplingInterval), c.expected) << c.member;
    }
}

// Read sets direction bit 1 and Write sets bit 2, so both together give 3. A repeated entry
// changes nothing. A second accessLevel key adds to the first instead of replacing it, unlike
// nodeId: ["Read"] then ["Write"] gives 3 and read-write access.
TEST_F(NodeConfig, AccessLevelGivesDirectionsAndValueAccess) {
    const struct {
        const char* members;
        std::uint32_t directions;
        Access access;
    } cases[] = {
        {R"("accessLevel": ["Read"])", 1, Access::kReadOnly},
        {R"("accessLevel": ["Read", "Read"])", 1, Access::kReadOnly},
        {R"("accessLevel": ["Write"])", 2, Access::kWriteOnly},
        {R"("accessLevel": ["Write", "Read"])", 3, Access::kReadWrite},
        {R"("accessLevel": ["Read"], "accessLevel": ["Write"])", 3, Access::kReadWrite},
    };
    for (const auto& c : cases) {
        const auto node = accept<Node>(std::string(R"({"nodeId": "i=85", "dataType": "Double", )") +
                                       c.members + "}");
        EXPECT_EQ(node->directions().value(), c.directions) << c.members;
        std::vector<model::Attribute> attributes;
        // The callback returns false for every attribute, and at least four must be collected, so
        // false lets the walk go on.
        node->forEachAttribute([&](const model::Attribute& a) {
            attributes.push_back(a);
            return false;
        });
        ASSERT_GE(attributes.size(), 4u);
        // The fourth attribute reported is the value attribute. Its type comes from dataType and
        // its access from accessLevel.
        EXPECT_EQ(attributes[3], valueAttribute(data::DataType::kFloatingPoint, c.access))
            << c.members;
    }
}

// Every integer keyword, from SByte up to UInt64, selects the same integer value type. The data
// type attribute reports the keyword as configured.
TEST_F(NodeConfig, DataTypeKeywordsSelectTheValueType) {
    const struct {
        const char* keyword;
        const data::DataType& type;
    } cases[] = {
        {"Int32", data::DataType::kInteger},       {"SByte", data::DataType::kInteger},
        {"Byte", data::DataType::kInteger},        {"Int16", data::DataType::kInteger},
        {"UInt16", data::DataType::kInteger},      {"UInt32", data::DataType::kInteger},
        {"Int64", data::DataType::kInteger},       {"UInt64", data::DataType::kInteger},
        {"Float", data::DataType::kFloatingPoint}, {"Double", data::DataType::kFloatingPoint},
        {"Bool", data::DataType::kBoolean},        {"String", data::DataType::kString},
        {"TimeStamp", data::DataType::kTimeStamp}, {"UUID", data::DataType::kUuid},
    };
    for (const auto& c : cases) {
        const auto node = accept<Node>(std::string(R"({"nodeId": "i=85", "dataType": ")") +
                                       c.keyword + R"(", "accessLevel": ["Read"]})");
        EXPECT_EQ(node->dataType(), c.type) << c.keyword;
        EXPECT_EQ(readAttribute<std::string>(*node, kDataTypeAttribute), c.keyword);
    }
}

// Each element is announced in index order and named "Element " followed by its index. Each one is
// the same object that elements() holds, and each knows its index and its parent array.
TEST_F(NodeConfig, ArraySizeMakesNamedElementsInOrder) {
    const auto array =
        accept<ArrayNode>(R"({"nodeId": "ns=2;s=Line", "dataType": "Int16", "arraySize": 3})");
    EXPECT_EQ(readAttribute<std::uint64_t>(*array, kArraySize), 3u);
    ASSERT_EQ(array->elements().size(), 3u);
    ASSERT_EQ(children.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(children[i].name, "Element " + std::to_string(i));
        EXPECT_EQ(children[i].elementClass, &arrayNodeElementClass());
        EXPECT_EQ(children[i].element, array->elements()[i]);
        EXPECT_EQ(array->elements()[i]->index(), i);
        EXPECT_EQ(array->elements()[i]->parent(), array);
    }
}

// A size of one, the smallest accepted, still makes one element, named "Element 0".
TEST_F(NodeConfig, ArraySizeOneMakesOneElement) {
    const auto array =
        accept<ArrayNode>(R"({"nodeId": "i=9", "dataType": "Bool", "arraySize": 1})");
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].name, "Element 0");
    EXPECT_EQ(array->elements().at(0)->index(), 0u);
}

} // namespace
} // namespace corvane::plugins::opcUaClient
