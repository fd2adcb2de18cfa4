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
    // One value queued per item, the newest wins: a holder keeps only the latest value, so older
    // ones queued on the server would arrive in the same publish response only to be
    // overwritten at once, each costing the server, the wire and the worker a notification.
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

void AbstractNode::invalidate(TimePoint time) {
    // Generic Bad: with the session gone nothing vouches for the last value any more.
    if (nodeData_) nodeData_->setStatus(time, UA_STATUSCODE_BAD);
}

} // namespace corvane::plugins::opcUaClient
