#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "corvane/skill/Element.h"

namespace corvane::plugins::opcUaClient {

class AbstractNodeData;
class ArrayNode;

// Entry `index` of an array node, shown as a data point of its own. Its value, state and
// changed event are the array node's value holder's, which it shares, so every call stays safe
// whichever of the two the host releases first. It does not keep the array node alive: that
// owns the elements.
class ArrayNodeElement final : public skill::DataPoint,
                               public skill::EnableSharedFromThis<ArrayNodeElement> {
public:
    ArrayNodeElement(ArrayNode& parent, std::uint64_t index);

    bool forEachAttribute(const model::ForEachAttributeFunction& visitor) override;
    bool forEachEvent(const model::ForEachEventFunction& visitor) override;
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute) override;
    std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute) override;
    const data::DataType& dataType() const override;
    utils::core::Flags<io::Direction> directions() const override;

    // Empty once the array node is gone.
    std::shared_ptr<ArrayNode> parent() const noexcept { return parent_.lock(); }
    std::uint64_t index() const noexcept { return index_; }

private:
    std::weak_ptr<ArrayNode> parent_;
    std::shared_ptr<AbstractNodeData> nodeData_;
    std::uint64_t index_;
};

} // namespace corvane::plugins::opcUaClient
