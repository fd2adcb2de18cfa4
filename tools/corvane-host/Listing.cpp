/*
 * Builds the text shown by --list and by the prompt's list command. listSkills goes through the
 * skill classes in the registry and finds the library of each one by looking for the same class
 * pointer among the skills that each loaded plug-in registered. listElements goes through the
 * model's entries and first gathers each element's attributes, events and tasks through its
 * forEach callbacks. Gathering first lets the name column be padded to the widest name before any
 * line is written.
 */
#include "Listing.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ValueText.h"
#include "corvane/model/Attribute.h"
#include "corvane/skill/Element.h"

namespace corvane::host {
namespace {

std::string_view accessName(model::Attribute::Access access) {
    switch (access) {
    case model::Attribute::Access::kReadOnly: return "read-only";
    case model::Attribute::Access::kWriteOnly: return "write-only";
    case model::Attribute::Access::kReadWrite: return "read-write";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// Compares by pointer, so a skill that no loaded plug-in lists is reported as "built in".
std::string libraryOf(const PluginLoader& loader, const skill::Skill::Class* skill) {
    for (const auto& plugin : loader.plugins())
        if (std::find(plugin.skills.begin(), plugin.skills.end(), skill) != plugin.skills.end())
            return plugin.path;
    return "built in";
}

} // namespace

std::string listSkills(const PluginLoader& loader) {
    const auto skills = skill::Registry::instance().classes();
    if (skills.empty()) return "No skills are registered: the plug-ins loaded offer none.\n";
    std::string out = "Skills:\n";
    for (const auto* skill : skills) {
        out += fmt::format("  {}  {}  ({})\n", skill->name(), formatUuid(skill->uuid()),
                           libraryOf(loader, skill));
        std::vector<const skill::Element::Class*> classes;
        skill->forEachElementClass([&](const skill::Element::Class& c) { classes.push_back(&c); });
        // The names "Pump" and "Valve" give a width of 5, so "Pump" is printed as "Pump " and the
        // UUIDs line up.
        std::size_t width = 0;
        for (const auto* c : classes) width = std::max(width, c->name().size());
        for (const auto* c : classes)
            out += fmt::format("    {:<{}}  {}  {}\n", c->name(), width, formatUuid(c->uuid()),
                               c->description());
    }
    return out;
}

std::string listElements(const Model& model) {
    if (model.entries().empty()) return "The model has no elements.\n";
    std::string out = "Elements:\n";
    for (const auto& entry : model.entries()) {
        // Assumes every entry holds an element.
        skill::Element& element = *entry->element;
        // An entry without an element class shows "?", and a synthetic entry is marked as made by
        // its parent.
        out += fmt::format("  {}  ({}{})\n", entry->path,
                           entry->elementClass ? entry->elementClass->name() : "?",
                           entry->synthetic ? ", made by its parent" : "");

        std::vector<model::Attribute> attributes;
        element.forEachAttribute([&](const model::Attribute& a) {
            attributes.push_back(a);
            return false;
        });
        std::size_t width = 0;
        for (const auto& a : attributes) width = std::max(width, a.name.size());
        if (!attributes.empty()) out += "    attributes:\n";
        // The data type name is padded to 13 characters, so the access column lines up for shorter
        // type names.
        for (const auto& a : attributes)
            out += fmt::format("      {:<{}}  {:<13}  {}\n", a.name, width, a.dataType->name(),
                               accessName(a.access));

        std::vector<std::string> events;
        element.forEachEvent([&](const process::Event::Role& role, const auto&) {
            events.emplace_back(role.name);
            return false;
        });
        // Events and tasks appear as one comma-separated line each, and that line is left out when
        // there are none.
        if (!events.empty()) out += fmt::format("    events: {}\n", fmt::join(events, ", "));

        std::vector<std::string> tasks;
        element.forEachTask([&](const process::Task::Role& role, const auto&) {
            tasks.emplace_back(role.name);
            return false;
        });
        if (!tasks.empty()) out += fmt::format("    tasks: {}\n", fmt::join(tasks, ", "));
    }
    return out;
}

} // namespace corvane::host
