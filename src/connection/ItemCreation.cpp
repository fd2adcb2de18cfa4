#include "connection/ItemCreation.h"

#include <algorithm>
#include <span>

#include <open62541/client.h>
#include <open62541/client_highlevel.h>
#include <open62541/client_subscriptions.h>

#include "base/UaOwned.h"
#include "connection/MonitoredItems.h"
#include "node/AbstractNode.h"

namespace corvane::plugins::opcUaClient {

namespace {

// The time-out of the one retry of an item creation that timed out, in request time-outs.
constexpr UA_UInt32 kCreateRetryTimeoutFactor = 3;

// The one owner of a creation's answer, whatever path the batch takes.
using CreateResponse =
    UaOwned<UA_CreateMonitoredItemsResponse, UA_TYPES_CREATEMONITOREDITEMSRESPONSE>;

std::size_t monitoredItemsPerRequest(UA_Client& client) noexcept {
    // Many servers limit the items of one request; a server without a limit still gets requests
    // of a size that every message-size limit allows.
    constexpr std::size_t kDefault = 1000;
    UaOwned<UA_Variant, UA_TYPES_VARIANT> value;
    std::size_t limit = kDefault;
    if (UA_Client_readValueAttribute(
            &client,
            UA_NODEID_NUMERIC(
                0, UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXMONITOREDITEMSPERCALL),
            &value.get()) == UA_STATUSCODE_GOOD &&
        UA_Variant_hasScalarType(&value.get(), &UA_TYPES[UA_TYPES_UINT32])) {
        const UA_UInt32 serverLimit = *static_cast<const UA_UInt32*>(value->data);
        if (serverLimit > 0 && serverLimit < kDefault) limit = serverLimit;
    }
    return limit;
}

// `firstItem`: the slot of the first node among the monitored items.
void createBatch(const ItemTarget& target, std::span<const std::shared_ptr<AbstractNode>> nodes,
                 std::size_t firstItem, data::TimePoint now) {
    std::vector<UA_MonitoredItemCreateRequest> requests;
    std::vector<void*> contexts;
    std::vector<UA_Client_DataChangeNotificationCallback> callbacks;
    std::vector<UA_Client_DeleteMonitoredItemCallback> deleteCallbacks(nodes.size(), nullptr);
    requests.reserve(nodes.size());
    contexts.reserve(nodes.size());
    callbacks.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        requests.push_back(nodes[i]->monitoredItemRequest());
        contexts.push_back(target.items.itemContext(firstItem + i));
        callbacks.push_back(MonitoredItems::callback());
    }
    UA_CreateMonitoredItemsRequest request;
    UA_CreateMonitoredItemsRequest_init(&request);
    request.subscriptionId = target.subscriptionId;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
    request.itemsToCreate = requests.data(); // borrowed, never cleared
    request.itemsToCreateSize = requests.size();
    const auto send = [&] {
        UA_CreateMonitoredItemsResponse answer = UA_Client_MonitoredItems_createDataChanges(
            &target.client, request, contexts.data(), callbacks.data(), deleteCallbacks.data());
        return CreateResponse::adopt(answer);
    };
    CreateResponse response = send();
    // A busy server may answer a large batch after the time-out; its nodes would stay Bad until
    // the next reconnect. Once more with more time; items the server made for the lost answer
    // are deleted with the subscription.
    if (response->responseHeader.serviceResult == UA_STATUSCODE_BADTIMEOUT && target.sessionUp()) {
        request.requestHeader.timeoutHint =
            kCreateRetryTimeoutFactor * UA_Client_getConfig(&target.client)->timeout;
        response = send();
    }
    const UA_StatusCode service = response->responseHeader.serviceResult;
    if (service == UA_STATUSCODE_BADTOOMANYOPERATIONS && nodes.size() > 1) {
        const std::size_t half = nodes.size() / 2;
        createBatch(target, nodes.first(half), firstItem, now);
        createBatch(target, nodes.subspan(half), firstItem + half, now);
        return;
    }
    // Each node shows its own result, or the request's failure, as a request of its own would.
    const bool answered = service == UA_STATUSCODE_GOOD && response->resultsSize == nodes.size();
    const UA_StatusCode failure =
        service != UA_STATUSCODE_GOOD ? service : UA_STATUSCODE_BADUNEXPECTEDERROR;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        target.diagnostics.guard([&] {
            if (answered)
                nodes[i]->monitoredItemCreated(response->results[i].statusCode,
                                               response->results[i].monitoredItemId, now);
            else
                nodes[i]->monitoredItemCreated(failure, 0, now);
        });
    }
}

} // namespace

std::vector<std::shared_ptr<AbstractNode>>
liveNodes(const std::forward_list<std::weak_ptr<AbstractNode>>& nodes) {
    std::vector<std::shared_ptr<AbstractNode>> live;
    for (const auto& weak : nodes)
        if (auto node = weak.lock()) live.push_back(std::move(node));
    return live;
}

void createMonitoredItems(const ItemTarget& target,
                          const std::vector<std::shared_ptr<AbstractNode>>& nodes,
                          data::TimePoint now) {
    // One request per batch instead of one per node: a round trip per node would make connecting
    // take as many round trips as there are nodes.
    if (nodes.empty()) return;
    const std::size_t batch = monitoredItemsPerRequest(target.client);
    // A session lost meanwhile (a server that stopped answering) fails every further batch, each
    // after a time-out; the loss handling marks the nodes instead.
    for (std::size_t first = 0; first < nodes.size() && target.sessionUp(); first += batch)
        createBatch(target, std::span(nodes).subspan(first, std::min(batch, nodes.size() - first)),
                    first, now);
}

} // namespace corvane::plugins::opcUaClient
