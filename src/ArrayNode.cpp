/*
 * Represents an array-valued node of a connection. It offers the shared node attributes plus a
 * constant array size, and a changed event held in its value holder. It subscribes and
 * unsubscribes through monitoredItem, and refuses every write.
 */
#include "ArrayNode.h"

#include "ArrayNodeElement.h"
#include "Definitions.h"
#include "MonitoredItem.h"

namespace corvane::plugins::opcUaClient {

ArrayNode::ArrayNode(Connection& connection) noexcept : connection_(connection) {}

bool ArrayNode::forEachAttribute(const model::ForEachAttributeFunction& visitor) {
    for (const model::Attribute* attribute : kNodeAttributes)
        if (visitor(*attribute)) return true;
    // The array size is visited last, after all the shared node attributes.
    return visitor(kArraySize);
}

bool ArrayNode::forEachEvent(const model::ForEachEventFunction& visitor) {
    if (!nodeData_) return false;
    // This aliasing pointer shares the node's ownership, so the event stays valid as long as the
    // pointer does.
    return visitor(process::Event::kChanged,
                   std::shared_ptr<process::Event>(shared_from_this(), &nodeData_->changedEvent()));
}

std::optional<data::ReadHandle> ArrayNode::makeReadHandle(const model::Attribute& attribute) {
    // The handle reads arraySize_ through a pointer that keeps this node alive.
    if (attribute == kArraySize)
        return data::ReadHandle::overConstant(
            std::shared_ptr<const std::uint64_t>(shared_from_this(), &arraySize_));
    return settings_.makeReadHandle(attribute, shared_from_this());
}

std::optional<data::WriteHandle> ArrayNode::makeWriteHandle(const model::Attribute&) {
    return std::nullopt;
}

skill::ElementCategory ArrayNode::category() const { return skill::ElementCategory::kGroup; }

void ArrayNode::realize() {
    if (nodeData_) nodeData_->realize();
}

void ArrayNode::subscribe(UA_Client* client, UA_UInt32 subscriptionId, TimePoint now) {
    monitoredItem::subscribe(client, subscriptionId, now, settings_.nodeId(),
                             settings_.samplingInterval(), *this, monitoredItemId_);
}

void ArrayNode::unsubscribe(UA_Client* client, UA_UInt32 subscriptionId) {
    monitoredItem::unsubscribe(client, subscriptionId, monitoredItemId_);
}

std::error_code ArrayNode::write(const UA_Variant& value) {
    // Arrays are never written, but the variant's data is ours all the same.
    UA_Variant owned = value;
    UA_Variant_clear(&owned);
    return data::WriteHandle::makeError(data::WriteHandle::Errc::kNotWritable);
}

} // namespace corvane::plugins::opcUaClient
