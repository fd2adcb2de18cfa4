#pragma once

#include <forward_list>
#include <functional>
#include <memory>
#include <vector>

#include <open62541/types.h>

#include "base/Diagnostics.h"
#include "corvane/data/Value.h"

struct UA_Client;

namespace corvane::plugins::opcUaClient {

class AbstractNode;
class MonitoredItems;

// Every node of the list still alive, in the order the list runs (newest first).
std::vector<std::shared_ptr<AbstractNode>>
liveNodes(const std::forward_list<std::weak_ptr<AbstractNode>>& nodes);

// Where the items of one session go.
struct ItemTarget {
    UA_Client& client;
    UA_UInt32 subscriptionId;
    // The node at position i of the list given to createMonitoredItems delivers into slot i.
    MonitoredItems& items;
    const Diagnostics& diagnostics;
    // Whether the session still serves requests; asked before each batch and each retry.
    std::function<bool()> sessionUp;
};

// Creates an item for each node in the target's subscription, one request per batch of the
// size the server allows, and tells each node its result. A batch that timed out is sent once
// more with more time; one the server finds too large is split in halves until it fits.
void createMonitoredItems(const ItemTarget& target,
                          const std::vector<std::shared_ptr<AbstractNode>>& nodes,
                          data::TimePoint now);

} // namespace corvane::plugins::opcUaClient
