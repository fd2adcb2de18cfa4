/*
 * A scalar server variable as a data point. Its settings answer their own attributes first, and
 * the value holder then answers value attributes at index 0. The holder exists only after load, so
 * each accessor checks for it. Monitoring is delegated to monitoredItem, and writes go to the
 * connection's queue, reached through a weak pointer.
 */
#include "Node.h"

#include "Connection.h"
#include "Definitions.h"
#include "MonitoredItem.h"
#include "ErrorCategory.h"

namespace corvane::plugins::opcUaClient {

Node::Node(Connection& connection) noexcept : connection_(connection.weak_from_this()) {}

bool Node::forEachAttribute(const model::ForEachAttributeFunction& visitor) {
    for (const model::Attribute* attribute : kNodeAttributes)
        if (visitor(*attribute)) return true;
    // The node's own attributes come first; the walk ends at the first visitor that returns true.
    return nodeData_ && nodeData_->forEachAttribute(visitor);
}

bool Node::forEachEvent(const model::ForEachEventFunction& visitor) {
    if (!nodeData_) return false;
    // The changed event lives in the value holder but is aliased to the node, so a handle keeps
    // the whole node alive.
    return visitor(process::Event::kChanged,
                   std::shared_ptr<process::Event>(shared_from_this(), &nodeData_->changedEvent()));
}

std::optional<data::ReadHandle> Node::makeReadHandle(const model::Attribute& attribute) {
    if (auto handle = settings_.makeReadHandle(attribute, shared_from_this())) return handle;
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

// monitoredItemId_ is set here, or to 0 on refusal, and unsubscribe later deletes that same id.
void Node::subscribe(UA_Client* client, UA_UInt32 subscriptionId, TimePoint now) {
    monitoredItem::subscribe(client, subscriptionId, now, settings_.nodeId(),
                             settings_.samplingInterval(), *this, monitoredItemId_);
}

void Node::unsubscribe(UA_Client* client, UA_UInt32 subscriptionId) {
    monitoredItem::unsubscribe(client, subscriptionId, monitoredItemId_);
}

std::error_code Node::write(const UA_Variant& value) {
    const auto connection = connection_.lock();
    if (!connection) {
        // Even when no connection remains, the caller's variant data is freed, and the caller gets
        // error 1.
        UA_Variant owned = value; // the write takes over the variant's data in every case
        UA_Variant_clear(&owned);
        return makeErrorCode(1);
    }
    return connection->write(*settings_.sharedNodeId(), value);
}

} // namespace corvane::plugins::opcUaClient
