#include "ArrayNodeElement.h"

#include "ArrayNode.h"
#include "Definitions.h"

namespace corvane::plugins::opcUaClient {

// Elements exist only once their array node has loaded, so its value holder is there.

bool ArrayNodeElement::forEachAttribute(const model::ForEachAttributeFunction& visitor) {
    for (const model::Attribute* attribute : kNodeAttributes)
        if (visitor(*attribute)) return true;
    return parent_->nodeData()->forEachAttribute(visitor);
}

bool ArrayNodeElement::forEachEvent(const model::ForEachEventFunction& visitor) {
    // The event lives in the array node's value holder, and the element does not keep its array
    // node alive; so the pointer shares the array node's ownership (and through it the element's,
    // which the array node owns), or it could outlive the event it points to.
    return visitor(process::Event::kChanged,
                   std::shared_ptr<process::Event>(parent_->shared_from_this(),
                                                   &parent_->nodeData()->changedEvent()));
}

std::optional<data::ReadHandle>
ArrayNodeElement::makeReadHandle(const model::Attribute& attribute) {
    for (const model::Attribute* own : kNodeAttributes)
        if (attribute == *own) return parent_->makeReadHandle(attribute);
    return parent_->nodeData()->makeReadHandle(attribute, index_);
}

std::optional<data::WriteHandle> ArrayNodeElement::makeWriteHandle(const model::Attribute&) {
    return std::nullopt;
}

const data::DataType& ArrayNodeElement::dataType() const { return parent_->nodeData()->dataType(); }

utils::core::Flags<io::Direction> ArrayNodeElement::directions() const {
    return io::Direction::kRead;
}

} // namespace corvane::plugins::opcUaClient
