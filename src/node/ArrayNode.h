#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "corvane/skill/Element.h"
#include "node/AbstractNode.h"

namespace corvane::plugins::opcUaClient {

class ArrayNodeElement;

// One array variable of the server. It keeps the values of all entries; each entry is shown to
// the host as an ArrayNodeElement that the array node makes while it loads. Read-only.
class ArrayNode final : public skill::Element,
                        public skill::EnableSharedFromThis<ArrayNode>,
                        public AbstractNode {
public:
    ArrayNode() noexcept = default;

    bool forEachAttribute(const model::ForEachAttributeFunction& visitor) override;
    bool forEachEvent(const model::ForEachEventFunction& visitor) override;
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute) override;
    std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute) override;
    skill::ElementCategory category() const override;
    void load(utils::json::decoder::Object& config, config::Context& context) override;
    void realize() override;

    std::error_code write(OwnedVariant value) override;

    std::uint64_t arraySize() const noexcept { return arraySize_; }
    // Element i at position i.
    const std::vector<std::shared_ptr<ArrayNodeElement>>& elements() const noexcept {
        return elements_;
    }

private:
    std::uint64_t arraySize_ = 0;
    std::vector<std::shared_ptr<ArrayNodeElement>> elements_;
};

} // namespace corvane::plugins::opcUaClient
