#pragma once

#include <memory>
#include <optional>
#include <system_error>

#include "corvane/io/Direction.h"
#include "corvane/skill/Element.h"
#include "corvane/utils/core/Flags.h"
#include "node/AbstractNode.h"
#include "node/WritePort.h"

namespace corvane::plugins::opcUaClient {

// One scalar server variable, shown to the host as a data point.
class Node final : public skill::DataPoint,
                   public skill::EnableSharedFromThis<Node>,
                   public AbstractNode {
public:
    explicit Node(std::shared_ptr<WritePort> writes) noexcept : writes_(std::move(writes)) {}

    bool forEachAttribute(const model::ForEachAttributeFunction& visitor) override;
    bool forEachEvent(const model::ForEachEventFunction& visitor) override;
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute) override;
    std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute) override;
    void load(utils::json::decoder::Object& config, config::Context& context) override;
    void realize() override;
    const data::DataType& dataType() const override;
    utils::core::Flags<io::Direction> directions() const override { return directions_; }

    std::error_code write(OwnedVariant value) override;

private:
    // Shared with the connection's worker; closed once it has no client, and for good once the
    // connection is gone, while the host may still hold this node through a handle.
    std::shared_ptr<WritePort> writes_;
    utils::core::Flags<io::Direction> directions_; // from "accessLevel"
};

} // namespace corvane::plugins::opcUaClient
