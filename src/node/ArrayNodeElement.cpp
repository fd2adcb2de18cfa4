/*
 * An array entry answers from two sources. The node attributes come from its array node, reached
 * through a weak pointer. Its value attributes, data type and changed event come from the shared
 * value holder, read at the entry's index.
 */
#include "node/ArrayNodeElement.h"

#include "base/Definitions.h"
#include "node/ArrayNode.h"

namespace corvane::plugins::opcUaClient {

// Elements are made by their array node's load, once its value holder exists.
ArrayNodeElement::ArrayNodeElement(ArrayNode& parent, std::uint64_t index)
    : parent_(parent.weak_from_this()), nodeData_(parent.sharedNodeData()), index_(index) {}

bool ArrayNodeElement::forEachAttribute(const model::ForEachAttributeFunction& visitor) {
    for (const model::Attribute* attribute : kNodeAttributes)
        if (visitor(*attribute)) return true;
    return nodeData_->forEachAttribute(visitor);
}

bool ArrayNodeElement::forEachEvent(const model::ForEachEventFunction& visitor) {
    // The event lives in the shared holder; the pointer keeps this element alive while a listener
    // holds it.
    return visitor(process::Event::kChanged,
                   std::shared_ptr<process::Event>(shared_from_this(), &nodeData_->changedEvent()));
}

std::optional<data::ReadHandle>
ArrayNodeElement::makeReadHandle(const model::Attribute& attribute) {
    for (const model::Attribute* own : kNodeAttributes) {
        // A settings attribute; once the array node is released there is no handle for it.
        if (!(attribute == *own)) continue;
        // The settings are the array node's; its handles keep it alive.
        const auto parent = parent_.lock();
        return parent ? parent->makeReadHandle(attribute) : std::nullopt;
    }
    // Any other attribute is read from the holder at this element's index.
    return nodeData_->makeReadHandle(attribute, index_);
}

std::optional<data::WriteHandle> ArrayNodeElement::makeWriteHandle(const model::Attribute&) {
    return std::nullopt;
}

const data::DataType& ArrayNodeElement::dataType() const { return nodeData_->dataType(); }

utils::core::Flags<io::Direction> ArrayNodeElement::directions() const {
    return io::Direction::kRead;
}

} // namespace corvane::plugins::opcUaClient
