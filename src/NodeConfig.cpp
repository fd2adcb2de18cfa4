// Reading the model objects of Node and ArrayNode.

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "ArrayNode.h"
#include "ArrayNodeElement.h"
#include "ConfigParsing.h"
#include "ElementClasses.h"
#include "Node.h"
#include "NodeDataFactory.h"
#include "corvane/config/Context.h"
#include "corvane/config/Errors.h"

namespace corvane::plugins::opcUaClient {

namespace {

using utils::json::decoder::Location;
using utils::json::decoder::Object;
using utils::json::decoder::throwAt;
using utils::json::decoder::Value;

[[noreturn]] void fail(const Location& location, const std::string& message) {
    throwAt(location, std::runtime_error(message));
}

// "nodeId": the standard string notation ("ns=2;s=Line1.Speed", "i=85", ...). A text the
// stack's parser refuses is taken as a bare tag name: a string identifier in namespace 1.
void readNodeId(const Value& value, UA_NodeId& nodeId, std::string& nodeIdText) {
    const std::string& text = value.asString();
    if (text.empty()) fail(value.location(), "OPC UA nodeId string notation cannot be empty");

    UA_String borrowed;
    borrowed.length = text.size();
    borrowed.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()));

    UA_NodeId parsed;
    UA_NodeId_init(&parsed);
    if (UA_NodeId_parse(&parsed, borrowed) != UA_STATUSCODE_GOOD) {
        UA_NodeId_clear(&parsed);
        parsed.namespaceIndex = 1;
        parsed.identifierType = UA_NODEIDTYPE_STRING;
        // The whole text, byte for byte, as the identifier.
        if (UA_String_copy(&borrowed, &parsed.identifier.string) != UA_STATUSCODE_GOOD)
            throw std::bad_alloc();
    }
    // The parsed id moves in; its storage is the node's from here on.
    UA_NodeId_clear(&nodeId);
    nodeId = parsed;
    nodeIdText = text;
}

void readDataType(const Value& value, std::string& keyword, Location& location) {
    keyword = value.asString();
    location = value.location();
}

// "accessLevel": ["Read"], ["Write"] or both; repeated entries are allowed. Returns the bits
// (1 read, 2 write) that the array adds.
std::uint32_t readAccessLevel(Value& value) {
    auto& entries = value.asArray();
    std::uint32_t set = 0;
    for (const Value& entry : entries) {
        const std::string& text = entry.asString();
        if (text == "Read")
            set |= 1;
        else if (text == "Write")
            set |= 2;
        else
            fail(entries.location(), fmt::format("OPC UA node unknown \"accessLevel\": {}", text));
    }
    if (set == 0) fail(entries.location(), "OPC UA node empty \"accessLevel\" not allowed");
    return set;
}

void checkDataType(const std::string& keyword, const Location& location) {
    if (!isDataTypeKeyword(keyword))
        fail(location,
             fmt::format(
                 "Unknown data type \"{}\". Type should be one of the types specified by OPC",
                 keyword));
}

} // namespace

void Node::load(Object& config, config::Context&) {
    Location dataTypeLocation;
    for (auto& [name, value] : config) {
        if (name.text == "nodeId")
            readNodeId(value, nodeId_, nodeIdText_);
        else if (name.text == "dataType")
            readDataType(value, dataTypeKeyword_, dataTypeLocation);
        else if (name.text == "samplingInterval")
            samplingInterval_ = readLeadingDigits<std::uint32_t>(value);
        else if (name.text == "accessLevel")
            accessSet_ |= readAccessLevel(value);
        else
            config::throwUnknownParameterError(name);
    }

    if (UA_NodeId_isNull(&nodeId_)) fail(config.location(), "OPC UA node missing nodeId");
    if (accessSet_ == 0) fail(config.location(), "OPC UA node missing \"accessLevel\"");
    if (dataTypeKeyword_.empty()) fail(config.location(), "OPC UA node missing dataType");
    checkDataType(dataTypeKeyword_, dataTypeLocation);
    // Read 1 → read-only 0, write 2 → write-only 1, both 3 → read-write 2.
    nodeData_ = makeNodeData(dataTypeKeyword_, *this, accessSet_ - 1, {});
}

void ArrayNode::load(Object& config, config::Context& context) {
    Location dataTypeLocation;
    for (auto& [name, value] : config) {
        if (name.text == "nodeId")
            readNodeId(value, nodeId_, nodeIdText_);
        else if (name.text == "dataType")
            readDataType(value, dataTypeKeyword_, dataTypeLocation);
        else if (name.text == "samplingInterval")
            samplingInterval_ = readLeadingDigits<std::uint32_t>(value);
        else if (name.text == "arraySize")
            arraySize_ = readLeadingDigits<std::uint64_t>(value);
        else
            config::throwUnknownParameterError(name);
    }

    if (UA_NodeId_isNull(&nodeId_)) fail(config.location(), "OPC UA array node missing nodeId");
    if (dataTypeKeyword_.empty()) fail(config.location(), "OPC UA array node missing dataType");
    checkDataType(dataTypeKeyword_, dataTypeLocation);
    if (arraySize_ == 0) fail(config.location(), "OPC UA array node missing array size");
    // Array nodes are read-only.
    nodeData_ = makeNodeData(dataTypeKeyword_, *this, 0, {static_cast<std::size_t>(arraySize_)});

    for (std::uint64_t i = 0; i < arraySize_; ++i) {
        auto child =
            context.createSyntheticChild(arrayNodeElementClass(), fmt::format("Element {}", i),
                                         sizeof(ArrayNodeElement), alignof(ArrayNodeElement));
        elements_.push_back(child.construct<ArrayNodeElement>(*this, i));
    }
}

} // namespace corvane::plugins::opcUaClient
