#pragma once

#include <memory>
#include <system_error>

#include <open62541/client_subscriptions.h>

#include "node/AbstractNodeData.h"
#include "node/NodeSettings.h"
#include "node/OwnedVariant.h"

namespace corvane::plugins::opcUaClient {

// What a connection drives its nodes through: a Node or an ArrayNode, each with one monitored
// item on its server variable. Owns the node's settings and value holder.
class AbstractNode {
public:
    // The session is gone: the value can no longer be trusted.
    virtual void invalidate(TimePoint time);
    // Any thread. Hands the value on to the server, or refuses it.
    virtual std::error_code write(OwnedVariant value) = 0;

    // For a connection that creates many items in one request: the request for this node's item
    // (it borrows the node id) and what to make of the server's answer. The connection delivers
    // the notifications itself (deliverDataChange).
    UA_MonitoredItemCreateRequest monitoredItemRequest() const noexcept;
    void monitoredItemCreated(UA_StatusCode status, UA_UInt32 monitoredItemId, TimePoint now);
    // The client that made the item is gone, and the item with it.
    void monitoredItemDeleted() noexcept { monitoredItemId_ = 0; }

    AbstractNodeData* nodeData() const noexcept { return nodeData_.get(); }
    // The worker keeps the holder of every monitored item alive for as long as the item can
    // deliver into it, even if the node itself is released meanwhile.
    const std::shared_ptr<AbstractNodeData>& sharedNodeData() const noexcept { return nodeData_; }
    // Fixed once load has returned.
    const NodeSettings& settings() const noexcept { return settings_; }
    UA_UInt32 monitoredItemId() const noexcept { return monitoredItemId_; }

protected:
    AbstractNode() = default;
    // Nobody deletes a node through this interface.
    ~AbstractNode() = default;

    NodeSettings settings_;
    std::shared_ptr<AbstractNodeData> nodeData_;

private:
    UA_UInt32 monitoredItemId_ = 0; // worker thread only
};

// Inside a catch block: reports the exception on the client's connection.
void reportDeliveryFailure(UA_Client* client) noexcept;

// The data-change handler's work, for every handler: hands the data value, its status and its
// time stamps, as they stand, to the holder, with `arrival` as the time of the notification.
// Never throws: a failure becomes a diagnostics line of the client's connection.
inline void deliverDataChange(UA_Client* client, AbstractNodeData& holder,
                              const UA_DataValue& value, TimePoint arrival) noexcept {
    try {
        holder.dataChanged(arrival, value, value.status, value.serverTimestamp,
                           value.sourceTimestamp);
    } catch (...) {
        reportDeliveryFailure(client);
    }
}

} // namespace corvane::plugins::opcUaClient
