/*
 * Loads a scalar node: the shared node settings plus an access level that sets its read and write
 * directions. It then makes a value holder of the configured data type for those directions. Read
 * handles come first from the settings and otherwise from the holder, while write handles and
 * value attributes come from the holder. A value written to the node is handed to writes_ together
 * with the node id.
 */
#include "node/Node.h"

#include <string>

#include <fmt/format.h>

#include "base/ConfigParsing.h"
#include "base/Definitions.h"
#include "corvane/config/Errors.h"
#include "node/NodeDataFactory.h"

namespace corvane::plugins::opcUaClient {

namespace {

using utils::json::decoder::Object;
using utils::json::decoder::Value;
using Directions = utils::core::Flags<io::Direction>;

// "accessLevel": ["Read"], ["Write"] or both; repeated entries are allowed.
Directions readAccessLevel(Value& value) {
    auto& entries = value.asArray();
    Directions directions;
    for (const Value& entry : entries) {
        const std::string& text = entry.asString();
        if (text == "Read")
            directions |= io::Direction::kRead;
        else if (text == "Write")
            directions |= io::Direction::kWrite;
        else
            throwConfigError(entries.location(),
                             fmt::format("OPC UA node unknown \"accessLevel\": {}", text));
    }
    // An empty list is refused, not read as no access.
    if (directions.empty())
        throwConfigError(entries.location(), "OPC UA node empty \"accessLevel\" not allowed");
    return directions;
}

} // namespace

void Node::load(Object& config, config::Context&) {
    for (auto& member : config) {
        if (settings_.read(member)) continue;
        // Merged with |=, so a repeated accessLevel adds up: ["Read"] followed by ["Write"] gives
        // both directions.
        if (member.name.text == "accessLevel")
            directions_ |= readAccessLevel(member.value);
        else
            config::throwUnknownParameterError(member.name);
    }

    if (UA_NodeId_isNull(&settings_.nodeId()))
        throwConfigError(config.location(), "OPC UA node missing nodeId");
    // Reached only when accessLevel was absent, since readAccessLevel refuses an empty list.
    if (directions_.empty())
        throwConfigError(config.location(), "OPC UA node missing \"accessLevel\"");
    if (settings_.dataTypeKeyword().empty())
        throwConfigError(config.location(), "OPC UA node missing dataType");
    settings_.checkDataType();
    // No dimensions, where ArrayNode passes {arraySize}: the holder keeps a single value.
    nodeData_ = makeNodeData(settings_.dataTypeKeyword(), *this, directions_, {});
}

bool Node::forEachAttribute(const model::ForEachAttributeFunction& visitor) {
    for (const model::Attribute* attribute : kNodeAttributes)
        if (visitor(*attribute)) return true;
    // Before load there is no holder, so only the node attributes are offered.
    return nodeData_ && nodeData_->forEachAttribute(visitor);
}

bool Node::forEachEvent(const model::ForEachEventFunction& visitor) {
    if (!nodeData_) return false;
    return visitor(process::Event::kChanged,
                   std::shared_ptr<process::Event>(shared_from_this(), &nodeData_->changedEvent()));
}

std::optional<data::ReadHandle> Node::makeReadHandle(const model::Attribute& attribute) {
    // Settings attributes come first; anything else is read from the holder at index 0, the node's
    // single value.
    if (auto handle = settings_.makeReadHandle(attribute, shared_from_this())) return handle;
    if (!nodeData_) return std::nullopt;
    return nodeData_->makeReadHandle(attribute, 0);
}

std::optional<data::WriteHandle> Node::makeWriteHandle(const model::Attribute& attribute) {
    if (!nodeData_) return std::nullopt;
    // The handle carries this node's ownership, so the node outlives writes made through it.
    return nodeData_->makeWriteHandle(attribute, shared_from_this());
}

void Node::realize() {
    if (nodeData_) nodeData_->realize();
}

const data::DataType& Node::dataType() const {
    // Before load there is no value holder; the host asks only loaded nodes.
    return nodeData_ ? nodeData_->dataType() : data::DataType::kInteger;
}

std::error_code Node::write(OwnedVariant value) {
    return writes_->write(*settings_.sharedNodeId(), std::move(value));
}

} // namespace corvane::plugins::opcUaClient
