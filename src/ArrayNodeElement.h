#pragma once

#include <cstdint>
#include <optional>

#include "corvane/skill/Element.h"

namespace corvane::plugins::opcUaClient {

class ArrayNode;

// Entry `index` of an array node, shown as a data point of its own. It owns nothing: its
// settings, value, state and changed event are the array node's.
class ArrayNodeElement final : public skill::DataPoint,
                               public skill::EnableSharedFromThis<ArrayNodeElement> {
public:
    ArrayNodeElement(ArrayNode& parent, std::uint64_t index) noexcept
        : parent_(&parent), index_(index) {}

    bool forEachAttribute(const model::ForEachAttributeFunction& visitor) override;
    bool forEachEvent(const model::ForEachEventFunction& visitor) override;
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute) override;
    std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute) override;
    const data::DataType& dataType() const override;
    utils::core::Flags<io::Direction> directions() const override;

    ArrayNode& parent() const noexcept { return *parent_; }
    std::uint64_t index() const noexcept { return index_; }

private:
    ArrayNode* parent_; // not owned: the array node owns its elements
    std::uint64_t index_;
};

} // namespace corvane::plugins::opcUaClient
