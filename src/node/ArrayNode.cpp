/*
 * Loads an array node from its configuration and makes one value holder for all entries. It then
 * makes one synthetic child element per entry, each sharing that holder. The node itself offers
 * the node attributes, the array size and the changed event, while the entries' values are reached
 * through the elements. Every write is refused.
 */
#include "node/ArrayNode.h"

#include <fmt/format.h>

#include "base/ConfigParsing.h"
#include "base/Definitions.h"
#include "base/ElementClasses.h"
#include "corvane/config/Context.h"
#include "corvane/config/Errors.h"
#include "node/ArrayNodeElement.h"
#include "node/NodeDataFactory.h"

namespace corvane::plugins::opcUaClient {

void ArrayNode::load(utils::json::decoder::Object& config, config::Context& context) {
    for (auto& member : config) {
        if (settings_.read(member)) continue;
        if (member.name.text == "arraySize")
            arraySize_ = readLeadingDigits<std::uint64_t>(member.value);
        else
            config::throwUnknownParameterError(member.name);
    }

    if (UA_NodeId_isNull(&settings_.nodeId()))
        throwConfigError(config.location(), "OPC UA array node missing nodeId");
    if (settings_.dataTypeKeyword().empty())
        throwConfigError(config.location(), "OPC UA array node missing dataType");
    settings_.checkDataType();
    // An absent arraySize and an explicit zero look the same here, and both fail.
    if (arraySize_ == 0)
        throwConfigError(config.location(), "OPC UA array node missing array size");
    // Made before the elements, because each element copies the holder in its constructor.
    nodeData_ = makeNodeData(settings_.dataTypeKeyword(), *this, io::Direction::kRead,
                             {static_cast<std::size_t>(arraySize_)});

    for (std::uint64_t i = 0; i < arraySize_; ++i) {
        // Children are named "Element 0", "Element 1" and so on in index order, so elements_[i]
        // has index i.
        auto child =
            context.createSyntheticChild(arrayNodeElementClass(), fmt::format("Element {}", i),
                                         sizeof(ArrayNodeElement), alignof(ArrayNodeElement));
        elements_.push_back(child.construct<ArrayNodeElement>(*this, i));
    }
}

bool ArrayNode::forEachAttribute(const model::ForEachAttributeFunction& visitor) {
    for (const model::Attribute* attribute : kNodeAttributes)
        if (visitor(*attribute)) return true;
    return visitor(kArraySize);
}

bool ArrayNode::forEachEvent(const model::ForEachEventFunction& visitor) {
    if (!nodeData_) return false;
    // Aliasing pointer: it points at the event inside the holder but keeps this node alive.
    return visitor(process::Event::kChanged,
                   std::shared_ptr<process::Event>(shared_from_this(), &nodeData_->changedEvent()));
}

std::optional<data::ReadHandle> ArrayNode::makeReadHandle(const model::Attribute& attribute) {
    if (attribute == kArraySize)
        return data::ReadHandle::overConstant(
            std::shared_ptr<const std::uint64_t>(shared_from_this(), &arraySize_));
    return settings_.makeReadHandle(attribute, shared_from_this());
}

// No attribute, including the values, can be written through the array node.
std::optional<data::WriteHandle> ArrayNode::makeWriteHandle(const model::Attribute&) {
    return std::nullopt;
}

skill::ElementCategory ArrayNode::category() const { return skill::ElementCategory::kGroup; }

void ArrayNode::realize() {
    if (nodeData_) nodeData_->realize();
}

std::error_code ArrayNode::write(OwnedVariant) {
    // Arrays are never written; the value is released on return.
    return data::WriteHandle::makeError(data::WriteHandle::Errc::kNotWritable);
}

} // namespace corvane::plugins::opcUaClient
