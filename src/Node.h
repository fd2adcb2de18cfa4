#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <open62541/types.h>

#include "AbstractNode.h"
#include "NodeSettings.h"
#include "corvane/skill/Element.h"

namespace corvane::plugins::opcUaClient {

class Connection;

// One scalar server variable, shown to the host as a data point.
class Node final : public skill::DataPoint,
                   public skill::EnableSharedFromThis<Node>,
                   public AbstractNode {
public:
    explicit Node(Connection& connection) noexcept;

    bool forEachAttribute(const model::ForEachAttributeFunction& visitor) override;
    bool forEachEvent(const model::ForEachEventFunction& visitor) override;
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute) override;
    std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute) override;
    void load(utils::json::decoder::Object& config, config::Context& context) override;
    void realize() override;
    const data::DataType& dataType() const override;
    utils::core::Flags<io::Direction> directions() const override;

    void subscribe(UA_Client* client, UA_UInt32 subscriptionId, TimePoint now) override;
    void unsubscribe(UA_Client* client, UA_UInt32 subscriptionId) override;
    std::error_code write(const UA_Variant& value) override;

    // Fixed once load has returned.
    const NodeSettings& settings() const noexcept { return settings_; }
    // 1 read, 2 write, 3 both.
    std::uint32_t accessSet() const noexcept { return accessSet_; }
    // Empty once the connection is gone.
    std::shared_ptr<Connection> connection() const noexcept { return connection_.lock(); }

private:
    NodeSettings settings_;
    UA_UInt32 monitoredItemId_ = 0;
    // Weak: the host may still hold this node (through a handle) after the connection is gone.
    std::weak_ptr<Connection> connection_;
    std::uint32_t accessSet_ = 0;
};

} // namespace corvane::plugins::opcUaClient
