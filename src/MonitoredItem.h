#pragma once

#include <cstdint>

#include <open62541/client.h>

#include "AbstractNode.h"

namespace corvane::plugins::opcUaClient {

// The one data-change monitored item of a node (scalar or array), on the Value attribute.
// Node and ArrayNode monitor identically; both delegate here. Worker thread only.
namespace monitoredItem {

// Creates the item with the node as its context. On refusal the node's value holder shows the
// result code at `now` and `monitoredItemId` becomes 0.
void subscribe(UA_Client* client, UA_UInt32 subscriptionId, TimePoint now,
               const UA_NodeId& nodeId, std::uint32_t samplingInterval, AbstractNode& node,
               UA_UInt32& monitoredItemId);

// Deletes the item; a failure is one line on the standard error stream.
void unsubscribe(UA_Client* client, UA_UInt32 subscriptionId, UA_UInt32 monitoredItemId);

} // namespace monitoredItem

} // namespace corvane::plugins::opcUaClient
