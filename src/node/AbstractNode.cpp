#include "node/AbstractNode.h"

#include <open62541/client.h>
#include <open62541/client_subscriptions.h>

#include "base/Diagnostics.h"

namespace corvane::plugins::opcUaClient {

namespace {

// The connection puts its diagnostics into the client's context, so that a failure inside the
// stack's callbacks still has somewhere to go; standard error when there is none.
const Diagnostics& diagnosticsOf(UA_Client* client) noexcept {
    static const Diagnostics standardError;
    const UA_ClientConfig* config = client ? UA_Client_getConfig(client) : nullptr;
    const auto* diagnostics =
        config ? static_cast<const Diagnostics*>(config->clientContext) : nullptr;
    return diagnostics ? *diagnostics : standardError;
}

// Called by the stack inside UA_Client_run_iterate, on the worker thread, for an item made by
// subscribe: its context is the node's value holder.
void dataChangeHandler(UA_Client* client, UA_UInt32, void*, UA_UInt32, void* context,
                       UA_DataValue* value) noexcept {
    // The holder's lines load under the clock read instead of one after the other.
    prefetchForNotification(static_cast<const AbstractNodeData*>(context));
    const TimePoint now = data::now();
    deliverDataChange(client, *static_cast<AbstractNodeData*>(context), *value, now);
}

} // namespace

void reportDeliveryFailure(UA_Client* client) noexcept {
    // An allocation or a host listener failed; the stack must not see the exception.
    diagnosticsOf(client).guard([] { throw; });
}

UA_MonitoredItemCreateRequest AbstractNode::monitoredItemRequest() const noexcept {
    UA_MonitoredItemCreateRequest request =
        UA_MonitoredItemCreateRequest_default(settings_.nodeId());
    request.requestedParameters.samplingInterval =
        static_cast<UA_Double>(settings_.samplingInterval());
    request.requestedParameters.queueSize = 1;
    request.requestedParameters.discardOldest = true;
    return request;
}

void AbstractNode::monitoredItemCreated(UA_StatusCode status, UA_UInt32 monitoredItemId,
                                        TimePoint now) {
    if (status == UA_STATUSCODE_GOOD) {
        monitoredItemId_ = monitoredItemId;
    } else {
        monitoredItemId_ = 0;
        nodeData_->setStatus(now, status);
    }
}

void AbstractNode::subscribe(UA_Client* client, UA_UInt32 subscriptionId, TimePoint now) {
    UA_MonitoredItemCreateResult result = UA_Client_MonitoredItems_createDataChange(
        client, subscriptionId, UA_TIMESTAMPSTORETURN_BOTH, monitoredItemRequest(), nodeData_.get(),
        &dataChangeHandler, nullptr);
    monitoredItemCreated(result.statusCode, result.monitoredItemId, now);
    UA_MonitoredItemCreateResult_clear(&result);
}

void AbstractNode::unsubscribe(UA_Client* client, UA_UInt32 subscriptionId) {
    const UA_StatusCode result =
        UA_Client_MonitoredItems_deleteSingle(client, subscriptionId, monitoredItemId_);
    if (result == UA_STATUSCODE_GOOD) return;
    diagnosticsOf(client).monitoredItemDeletionFailed(result);
}

void AbstractNode::invalidate(TimePoint time) {
    // Generic Bad: with the session gone nothing vouches for the last value any more.
    if (nodeData_) nodeData_->setStatus(time, UA_STATUSCODE_BAD);
}

} // namespace corvane::plugins::opcUaClient
