// Reading the model objects of Node and ArrayNode. The members both share are NodeSettings'.

#include <cstdint>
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

using utils::json::decoder::Object;
using utils::json::decoder::Value;

// "accessLevel": ["Read"], ["Write"] or both; repeated entries are allowed. Returns the bits
// (1 read, 2 write) that the array adds.
std::uint32_t readAccessLevel(Value& value) {
    // The value is read as an array of strings, and the bits are OR-ed, so ["Read", "Read",
    // "Write"] gives 3.
    auto& entries = value.asArray();
    std::uint32_t set = 0;
    for (const Value& entry : entries) {
        const std::string& text = entry.asString();
        if (text == "Read")
            set |= 1;
        else if (text == "Write")
            set |= 2;
        else
            throwConfigError(entries.location(),
                             fmt::format("OPC UA node unknown \"accessLevel\": {}", text));
    }
    // An empty array adds no bit, so it is refused here with its own message rather than being
    // reported later as a missing accessLevel.
    if (set == 0)
        throwConfigError(entries.location(), "OPC UA node empty \"accessLevel\" not allowed");
    return set;
}

void checkDataType(const NodeSettings& settings) {
    if (!isDataTypeKeyword(settings.dataTypeKeyword()))
        throwConfigError(
            settings.dataTypeLocation(),
            fmt::format(
                "Unknown data type \"{}\". Type should be one of the types specified by OPC",
                settings.dataTypeKeyword()));
}

} // namespace

// Each member goes to the shared settings first. Only members they do not claim are checked for
// accessLevel, and any other name ends loading.
void Node::load(Object& config, config::Context&) {
    for (auto& member : config) {
        if (settings_.read(member)) continue;
        // accessLevel may appear more than once. Each occurrence ORs its bits into accessSet_, so
        // a later entry can add a bit but never remove one.
        if (member.name.text == "accessLevel")
            accessSet_ |= readAccessLevel(member.value);
        else
            config::throwUnknownParameterError(member.name);
    }

    // The checks run in this order, so a config that lacks both nodeId and dataType reports the
    // nodeId.
    if (UA_NodeId_isNull(&settings_.nodeId()))
        throwConfigError(config.location(), "OPC UA node missing nodeId");
    if (accessSet_ == 0) throwConfigError(config.location(), "OPC UA node missing \"accessLevel\"");
    if (settings_.dataTypeKeyword().empty())
        throwConfigError(config.location(), "OPC UA node missing dataType");
    // The keyword is checked before makeNodeData, which gives null for a keyword that selects no
    // value holder.
    checkDataType(settings_);
    // Read 1 → read-only 0, write 2 → write-only 1, both 3 → read-write 2.
    nodeData_ = makeNodeData(settings_.dataTypeKeyword(), *this, accessSet_ - 1, {});
}

void ArrayNode::load(Object& config, config::Context& context) {
    for (auto& member : config) {
        if (settings_.read(member)) continue;
        // arraySize keeps only its leading digits, so 4.7 gives 4 and a negative number raises the
        // decoder's range error. A repeated arraySize keeps the last one.
        if (member.name.text == "arraySize")
            arraySize_ = readLeadingDigits<std::uint64_t>(member.value);
        else
            config::throwUnknownParameterError(member.name);
    }

    if (UA_NodeId_isNull(&settings_.nodeId()))
        throwConfigError(config.location(), "OPC UA array node missing nodeId");
    if (settings_.dataTypeKeyword().empty())
        throwConfigError(config.location(), "OPC UA array node missing dataType");
    checkDataType(settings_);
    // Zero covers both an absent arraySize and an explicit 0 or 0.5.
    if (arraySize_ == 0)
        throwConfigError(config.location(), "OPC UA array node missing array size");
    // Array nodes are read-only.
    nodeData_ =
        makeNodeData(settings_.dataTypeKeyword(), *this, 0, {static_cast<std::size_t>(arraySize_)});

    // One synthetic child is made per index, named "Element 0", "Element 1" and so on. With
    // arraySize 3, elements_ holds three ArrayNodeElement objects in index order, each built with
    // this node and its index.
    for (std::uint64_t i = 0; i < arraySize_; ++i) {
        auto child =
            context.createSyntheticChild(arrayNodeElementClass(), fmt::format("Element {}", i),
                                         sizeof(ArrayNodeElement), alignof(ArrayNodeElement));
        elements_.push_back(child.construct<ArrayNodeElement>(*this, i));
    }
}

} // namespace corvane::plugins::opcUaClient
