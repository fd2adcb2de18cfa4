#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <open62541/types.h>

#include "AbstractNode.h"
#include "corvane/skill/Element.h"

namespace corvane::plugins::opcUaClient {

class Connection;

// One scalar server variable, shown to the host as a data point.
class Node final : public skill::DataPoint,
                   public skill::EnableSharedFromThis<Node>,
                   public AbstractNode {
public:
    explicit Node(Connection& connection) noexcept;
    ~Node() override;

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
    const UA_NodeId& nodeId() const noexcept { return nodeId_; }
    const std::string& nodeIdText() const noexcept { return nodeIdText_; }
    const std::string& dataTypeKeyword() const noexcept { return dataTypeKeyword_; }
    std::uint32_t samplingInterval() const noexcept { return samplingInterval_; }
    // 1 read, 2 write, 3 both.
    std::uint32_t accessSet() const noexcept { return accessSet_; }
    Connection& connection() const noexcept { return connection_; }

private:
    UA_NodeId nodeId_;            // owned: cleared when replaced and in the destructor
    std::string nodeIdText_;      // as configured, reported by "nodeId"
    std::string dataTypeKeyword_; // as configured
    UA_UInt32 monitoredItemId_ = 0;
    std::uint32_t samplingInterval_ = 250; // milliseconds
    Connection& connection_;
    std::uint32_t accessSet_ = 0;
};

} // namespace corvane::plugins::opcUaClient
