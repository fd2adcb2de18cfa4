/*
 * Provides the default behaviour of the Element base class: no child elements; no attributes,
 * events or tasks; no read or write handles; the generic category; nothing pending; and empty
 * lifecycle steps. The resolve methods are built on the forEach methods. A subclass that overrides
 * forEachAttribute, forEachEvent or forEachTask therefore gets lookup by name and by UUID without
 * more code. load accepts only an empty config object.
 */
#include "corvane/skill/Element.h"

#include "corvane/config/Context.h"
#include "corvane/config/Errors.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::skill {

std::shared_ptr<Element> Element::createChildElement(const Class&, ElementFactory&) {
    return nullptr;
}

// Each of these returns false without calling the function.
bool Element::forEachAttribute(const model::ForEachAttributeFunction&) { return false; }
bool Element::forEachEvent(const model::ForEachEventFunction&) { return false; }
bool Element::forEachTask(const model::ForEachTaskFunction&) { return false; }

std::optional<data::ReadHandle> Element::makeReadHandle(const model::Attribute&) {
    return std::nullopt;
}

std::optional<data::WriteHandle> Element::makeWriteHandle(const model::Attribute&) {
    return std::nullopt;
}

std::optional<model::Attribute> Element::resolveAttributeByName(std::string_view name) {
    std::optional<model::Attribute> found;
    // The callback records a match and returns true, and returns false for any other entry;
    // without an override of forEachAttribute, the result stays empty.
    forEachAttribute([&](const model::Attribute& attribute) {
        if (attribute.name != name) return false;
        found = attribute;
        return true;
    });
    return found;
}

std::optional<model::Attribute> Element::resolveAttributeByUuid(const utils::core::Uuid& uuid) {
    std::optional<model::Attribute> found;
    // Works the same way as the lookup by name, but compares the attribute's UUID.
    forEachAttribute([&](const model::Attribute& attribute) {
        if (attribute.uuid != uuid) return false;
        found = attribute;
        return true;
    });
    return found;
}

std::shared_ptr<process::Event> Element::resolveEventByName(std::string_view name) {
    std::shared_ptr<process::Event> found;
    // Matches on the role's name, and the event that comes with that role is moved into found.
    forEachEvent([&](const process::Event::Role& role, std::shared_ptr<process::Event> event) {
        if (role.name != name) return false;
        found = std::move(event);
        return true;
    });
    return found;
}

std::shared_ptr<process::Event> Element::resolveEventByUuid(const utils::core::Uuid& uuid) {
    std::shared_ptr<process::Event> found;
    forEachEvent([&](const process::Event::Role& role, std::shared_ptr<process::Event> event) {
        if (role.uuid != uuid) return false;
        found = std::move(event);
        return true;
    });
    return found;
}

std::shared_ptr<process::Task> Element::resolveTaskByName(std::string_view name) {
    std::shared_ptr<process::Task> found;
    // Tasks are found the same way as events, by the name or UUID of their role.
    forEachTask([&](const process::Task::Role& role, std::shared_ptr<process::Task> task) {
        if (role.name != name) return false;
        found = std::move(task);
        return true;
    });
    return found;
}

std::shared_ptr<process::Task> Element::resolveTaskByUuid(const utils::core::Uuid& uuid) {
    std::shared_ptr<process::Task> found;
    forEachTask([&](const process::Task::Role& role, std::shared_ptr<process::Task> task) {
        if (role.uuid != uuid) return false;
        found = std::move(task);
        return true;
    });
    return found;
}

ElementCategory Element::category() const { return ElementCategory::kGeneric; }

bool Element::isAttributePending(const utils::core::Uuid&) const { return false; }
bool Element::isAttributePending(std::string_view) const { return false; }
bool Element::isEventPending(const utils::core::Uuid&) const { return false; }
bool Element::isEventPending(std::string_view) const { return false; }
bool Element::isTaskPending(const utils::core::Uuid&) const { return false; }
bool Element::isTaskPending(std::string_view) const { return false; }
bool Element::isMetadataPending() const { return false; }

void Element::load(utils::json::decoder::Object& config, config::Context&) {
    // Any member left in config is unknown to the base class, and the first one is reported; for
    // example, {"x": 1} throws unknown parameter "x" at the key's location.
    if (!config.empty()) config::throwUnknownParameterError(config.begin()->name);
}

void Element::initSyntheticChild(Element&) {}
void Element::realize() {}
void Element::postRealize() {}
void Element::prepare() {}
void Element::postPrepare() {}
void Element::preCleanup() {}
void Element::cleanup() {}

// Returns null, since a plain Element is not a data point.
DataPoint* Element::doAsDataPoint() { return nullptr; }

} // namespace corvane::skill
