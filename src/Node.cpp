#include "Node.h"

#include "Definitions.h"
#include "ErrorCategory.h"

namespace corvane::plugins::opcUaClient {

Node::Node(Connection& connection) noexcept : connection_(connection) { UA_NodeId_init(&nodeId_); }

Node::~Node() { UA_NodeId_clear(&nodeId_); }

bool Node::forEachAttribute(const model::ForEachAttributeFunction& visitor) {
    for (const model::Attribute* attribute : kNodeAttributes)
        if (visitor(*attribute)) return true;
    return nodeData_ && nodeData_->forEachAttribute(visitor);
}

bool Node::forEachEvent(const model::ForEachEventFunction& visitor) {
    if (!nodeData_) return false;
    return visitor(process::Event::kChanged,
                   std::shared_ptr<process::Event>(shared_from_this(), &nodeData_->changedEvent()));
}

std::optional<data::ReadHandle> Node::makeReadHandle(const model::Attribute& attribute) {
    using data::ReadHandle;
    if (attribute == kNodeId)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::string>(shared_from_this(), &nodeIdText_));
    if (attribute == kDataTypeAttribute)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::string>(shared_from_this(), &dataTypeKeyword_));
    if (attribute == kSamplingInterval)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::uint32_t>(shared_from_this(), &samplingInterval_));
    if (!nodeData_) return std::nullopt;
    return nodeData_->makeReadHandle(attribute, 0);
}

std::optional<data::WriteHandle> Node::makeWriteHandle(const model::Attribute& attribute) {
    if (!nodeData_) return std::nullopt;
    return nodeData_->makeWriteHandle(attribute, shared_from_this());
}

void Node::realize() {
    if (nodeData_) nodeData_->realize();
}

const data::DataType& Node::dataType() const {
    // Before load there is no value holder; the host asks only loaded nodes.
    return nodeData_ ? nodeData_->dataType() : data::DataType::kInteger;
}

utils::core::Flags<io::Direction> Node::directions() const {
    return utils::core::Flags<io::Direction>(accessSet_);
}

void Node::subscribe(UA_Client*, UA_UInt32, TimePoint) {}

void Node::unsubscribe(UA_Client*, UA_UInt32) {}

std::error_code Node::write(const UA_Variant& value) {
    // The variant's data is ours in every case; nothing can be sent yet.
    UA_Variant owned = value;
    UA_Variant_clear(&owned);
    return makeErrorCode(1);
}

} // namespace corvane::plugins::opcUaClient
