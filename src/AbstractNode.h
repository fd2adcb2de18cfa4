#pragma once

#include <memory>
#include <system_error>

#include <open62541/client.h>

#include "AbstractNodeData.h"

namespace corvane::plugins::opcUaClient {

// What a connection drives its nodes through. Owns the node's value holder.
class AbstractNode {
public:
    virtual void subscribe(UA_Client* client, UA_UInt32 subscriptionId, TimePoint now) = 0;
    virtual void unsubscribe(UA_Client* client, UA_UInt32 subscriptionId) = 0;
    // The session is gone: the value can no longer be trusted.
    virtual void invalidate(TimePoint time);
    // Takes over the variant's data in every case.
    virtual std::error_code write(const UA_Variant& value) = 0;

    AbstractNodeData* nodeData() const noexcept { return nodeData_.get(); }

protected:
    AbstractNode() = default;
    // Nobody deletes a node through this interface.
    ~AbstractNode() = default;

    std::unique_ptr<AbstractNodeData> nodeData_;
};

} // namespace corvane::plugins::opcUaClient
