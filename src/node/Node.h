#pragma once

#include <memory>
#include <optional>
#include <system_error>

#include "corvane/io/Direction.h"
#include "corvane/skill/Element.h"
#include "corvane/utils/core/Flags.h"
#include "node/AbstractNode.h"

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
    utils::core::Flags<io::Direction> directions() const override { return directions_; }

    std::error_code write(OwnedVariant value) override;

    // Empty once the connection is gone.
    std::shared_ptr<Connection> connection() const noexcept { return connection_.lock(); }

private:
    // Weak: the host may still hold this node (through a handle) after the connection is gone.
    std::weak_ptr<Connection> connection_;
    utils::core::Flags<io::Direction> directions_; // from "accessLevel"
};

} // namespace corvane::plugins::opcUaClient
