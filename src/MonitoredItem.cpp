#include "MonitoredItem.h"

#include <exception>

#include <open62541/client_subscriptions.h>

#include "Diagnostics.h"

namespace corvane::plugins::opcUaClient::monitoredItem {

namespace {

// Called by the stack inside UA_Client_run_iterate, on the worker thread. The fields are read
// as they stand: one the server did not send is zero (Good, time stamp 0).
void dataChangeHandler(UA_Client*, UA_UInt32, void*, UA_UInt32, void* context,
                       UA_DataValue* value) noexcept {
    const TimePoint now = data::now();
    auto* holder = static_cast<AbstractNodeData*>(context);
    try {
        holder->dataChanged(now, *value, value->status, value->serverTimestamp,
                                      value->sourceTimestamp);
    } catch (const std::exception& e) {
        // Only an allocation can fail here; the stack must not see the exception.
        diagnostics::error(e);
    }
}

} // namespace

void subscribe(UA_Client* client, UA_UInt32 subscriptionId, TimePoint now,
               const UA_NodeId& nodeId, std::uint32_t samplingInterval, AbstractNode& node,
               UA_UInt32& monitoredItemId) {
    // The request borrows the node's id; the stack copies what it keeps.
    UA_MonitoredItemCreateRequest request = UA_MonitoredItemCreateRequest_default(nodeId);
    request.requestedParameters.samplingInterval = static_cast<UA_Double>(samplingInterval);
    request.requestedParameters.queueSize = 1;
    request.requestedParameters.discardOldest = true;

    UA_MonitoredItemCreateResult result = UA_Client_MonitoredItems_createDataChange(
        client, subscriptionId, UA_TIMESTAMPSTORETURN_BOTH, request, node.nodeData(), &dataChangeHandler,
        nullptr);
    if (result.statusCode == UA_STATUSCODE_GOOD) {
        monitoredItemId = result.monitoredItemId;
    } else {
        node.nodeData()->setStatus(now, result.statusCode);
        monitoredItemId = 0;
    }
    UA_MonitoredItemCreateResult_clear(&result);
}

void unsubscribe(UA_Client* client, UA_UInt32 subscriptionId, UA_UInt32 monitoredItemId) {
    const UA_StatusCode result =
        UA_Client_MonitoredItems_deleteSingle(client, subscriptionId, monitoredItemId);
    if (result != UA_STATUSCODE_GOOD) diagnostics::monitoredItemDeletionFailed(result);
}

} // namespace corvane::plugins::opcUaClient::monitoredItem
