/*
 * Builds a tree of entries from a JSON model document. Each entry holds an element created either
 * by its skill or by its parent element, and is indexed by its slash-separated path. The Loader
 * walks the document recursively, checks names, skills and element classes, creates each element,
 * and lets it load its configuration before its children are loaded. entries_ is therefore in
 * parent-before-child order. realize and prepare run two passes over that order, and teardown
 * walks it backwards.
 */
#include "corvane/host/Model.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "corvane/config/Context.h"
#include "corvane/config/Errors.h"

namespace corvane::host {

namespace decoder = utils::json::decoder;

namespace {

// Attaches the document location to the error so the message points at the offending value.
[[noreturn]] void fail(const decoder::Location& location, const std::string& message) {
    decoder::throwAt(location, std::runtime_error(message));
}

// Returns the first element class with a matching name, or null if none matches.
const skill::Element::Class* findElementClass(const skill::Skill::Class& skillClass,
                                              std::string_view name) {
    const skill::Element::Class* found = nullptr;
    skillClass.forEachElementClass([&](const skill::Element::Class& c) {
        if (!found && c.name() == name) found = &c;
    });
    return found;
}

// Teardown runs from the destructor, so a failing step is reported and the others still run.
template <class Step>
void runGuarded(const Model::Entry& entry, const char* stepName, Step step) noexcept {
    // Both failure branches only print a warning, so one element that throws during cleanup cannot
    // stop the rest or escape the noexcept destructor.
    try {
        step();
    } catch (const std::exception& e) {
        std::fputs(fmt::format("WARNING Corvane host: {} of \"{}\" failed: {}\n", stepName,
                               entry.path, e.what())
                       .c_str(),
                   stderr);
    } catch (...) {
        std::fputs(fmt::format("WARNING Corvane host: {} of \"{}\" failed\n", stepName, entry.path)
                       .c_str(),
                   stderr);
    }
}

} // namespace

class Model::Loader {
public:
    Loader(Model& model, std::filesystem::path file) : model_(model), file_(std::move(file)) {}

    // The root accepts only an "elements" member. If it appears more than once, the first
    // occurrence is used.
    void loadRoot(decoder::Value& root) {
        decoder::Object& object = root.asObject();
        decoder::Value* elements = nullptr;
        for (decoder::Member& member : object) {
            if (member.name.text != "elements") config::throwUnknownParameterError(member.name);
            if (!elements) elements = &member.value;
        }
        if (!elements) return; // a model without elements is empty, not wrong
        for (decoder::Value& element : elements->asArray())
            loadEntry(element.asObject(), nullptr, nullptr);
    }

private:
    struct Members {
        decoder::Value* name = nullptr;
        decoder::Value* skill = nullptr;
        decoder::Value* elementClass = nullptr;
        decoder::Value* config = nullptr;
        decoder::Value* children = nullptr;
    };

    // Any key outside the five known ones throws. A repeated key keeps its first value.
    static Members membersOf(decoder::Object& object) {
        Members m;
        for (decoder::Member& member : object) {
            const std::string& key = member.name.text;
            decoder::Value** slot = key == "name"       ? &m.name
                                    : key == "skill"    ? &m.skill
                                    : key == "class"    ? &m.elementClass
                                    : key == "config"   ? &m.config
                                    : key == "children" ? &m.children
                                                        : nullptr;
            if (!slot) config::throwUnknownParameterError(member.name);
            if (!*slot) *slot = &member.value;
        }
        return m;
    }

    void loadEntry(decoder::Object& object, Entry* parent, const skill::Skill::Class* parentSkill) {
        const Members m = membersOf(object);

        // Names are path segments, so an empty name or one containing '/' would make paths
        // ambiguous.
        if (!m.name) fail(object.location(), "missing \"name\"");
        const std::string& name = m.name->asString();
        if (name.empty()) fail(m.name->location(), "element name must not be empty");
        if (name.find('/') != std::string::npos)
            fail(m.name->location(), fmt::format("element name \"{}\" must not contain '/'", name));
        if (siblingNamed(parent, name))
            fail(m.name->location(), fmt::format("duplicate element name \"{}\"", name));

        // A child without "skill" inherits its parent's skill. A root element must name one, and a
        // child that names a different skill is rejected.
        const skill::Skill::Class* skillClass = parentSkill;
        if (m.skill) {
            const std::string& skillName = m.skill->asString();
            skillClass = skill::Registry::instance().find(skillName);
            if (!skillClass)
                fail(m.skill->location(), fmt::format("unknown skill \"{}\"", skillName));
            if (parentSkill && skillClass != parentSkill)
                fail(m.skill->location(),
                     fmt::format("a child belongs to the skill of its parent, \"{}\"",
                                 parentSkill->name()));
        } else if (!parent) {
            fail(object.location(), "missing \"skill\"");
        }

        if (!m.elementClass) fail(object.location(), "missing \"class\"");
        const std::string& className = m.elementClass->asString();
        const skill::Element::Class* elementClass = findElementClass(*skillClass, className);
        if (!elementClass)
            fail(m.elementClass->location(),
                 fmt::format("unknown element class \"{}\" in skill \"{}\"", className,
                             skillClass->name()));

        // Checked before the element exists, so a wrong type is reported as such.
        decoder::Object noConfig;
        // A missing "config" becomes an empty object, so load always receives something to read.
        decoder::Object& config = m.config ? m.config->asObject() : noConfig;
        decoder::Array* children = m.children ? &m.children->asArray() : nullptr;

        std::shared_ptr<skill::Element> element;
        // Children are made by their parent element and top-level elements by their skill. Either
        // may return null to refuse the class.
        if (parent) {
            element = parent->element->createChildElement(*elementClass, factory_);
            if (!element)
                fail(m.elementClass->location(),
                     fmt::format("\"{}\" cannot have a \"{}\" child", parent->path, className));
        } else {
            element = skillFor(*skillClass).createElement(*elementClass, factory_);
            if (!element)
                fail(m.elementClass->location(),
                     fmt::format("skill \"{}\" cannot create a \"{}\" element here",
                                 skillClass->name(), className));
        }
        // The entry is registered before load, so children the element adds through the context
        // callback attach under it as synthetic entries.
        Entry& entry = addEntry(parent, name, *elementClass, std::move(element), false);

        config::Context context(file_, [this, &entry](const skill::Element::Class& c,
                                                      std::string childName,
                                                      std::shared_ptr<skill::Element> child) {
            addEntry(&entry, std::move(childName), c, std::move(child), true);
        });
        try {
            // Decoder errors already carry a place and pass through unchanged. Other errors are
            // tied to the config member, or to the element object if there is no config member.
            entry.element->load(config, context);
        } catch (const decoder::Exception&) {
            throw;
        } catch (const std::exception& e) {
            // An element that names no place has its whole configuration blamed.
            const decoder::Location& at = m.config ? m.config->location() : object.location();
            // With no location to attach, the original exception is rethrown as it is.
            if (at.empty()) throw;
            throw decoder::Exception(at, e);
        }

        // Children from the document load after the parent's own load, so any synthetic children
        // come first in entries_ and in the parent's child list.
        if (children)
            for (decoder::Value& child : *children) loadEntry(child.asObject(), &entry, skillClass);
    }

    // For example, parent path "line1" and name "motor" give the lookup "line1/motor". A root
    // entry's path is its bare name.
    bool siblingNamed(const Entry* parent, std::string_view name) const {
        // By path, which names one element: a scan of the siblings would make loading a
        // connection with many nodes quadratic.
        if (parent) return model_.byPath_.contains(parent->path + "/" + std::string(name));
        return model_.byPath_.contains(name);
    }

    // Each skill class gets one skill per load. It is created on first use, owned by the model,
    // and found again through this loader's own list.
    skill::Skill& skillFor(const skill::Skill::Class& skillClass) {
        for (const auto& [c, s] : skills_)
            if (c == &skillClass) return *s;
        std::unique_ptr<skill::Skill> made = skillClass.createSkill();
        if (!made)
            throw std::runtime_error(
                fmt::format("skill \"{}\" could not be created", skillClass.name()));
        skill::Skill& created = *made;
        model_.skills_.push_back(std::move(made));
        skills_.emplace_back(&skillClass, &created);
        // The model format has no skill-level settings, so every skill gets an empty object.
        decoder::Object noConfig;
        config::Context context(file_);
        created.loadConfig(noConfig, context);
        return created;
    }

    // The path is built from the parent's path and this entry's name, and becomes the element's
    // primary key. The entry is owned by entries_ and referenced from byPath_ and from the
    // parent's child list.
    Entry& addEntry(Entry* parent, std::string name, const skill::Element::Class& elementClass,
                    std::shared_ptr<skill::Element> element, bool synthetic) {
        auto entry = std::make_unique<Entry>();
        entry->path = parent ? parent->path + "/" + name : name;
        entry->name = std::move(name);
        entry->elementClass = &elementClass;
        entry->element = std::move(element);
        entry->parent = parent;
        entry->synthetic = synthetic;
        if (entry->element) entry->element->setPrimaryKey(entry->path);
        Entry& added = *entry;
        model_.byPath_.emplace(added.path, &added);
        model_.entries_.push_back(std::move(entry));
        if (parent) parent->children.push_back(&added);
        return added;
    }

    Model& model_;
    std::filesystem::path file_;
    skill::ElementFactory factory_;
    std::vector<std::pair<const skill::Skill::Class*, skill::Skill*>> skills_;
};

namespace {

// The parsed document of a large model is many small blocks, freed at once after the build; the
// allocator keeps them unless asked, and a model of 100,000 nodes would carry ~1 KB per node of
// freed memory for the rest of the run.
void releaseFreedMemory() noexcept {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace

// The document lives in an inner scope so it is freed before releaseFreedMemory asks the allocator
// to return that memory.
std::unique_ptr<Model> Model::fromFile(const std::filesystem::path& file) {
    std::unique_ptr<Model> model(new Model());
    {
        decoder::Document document = decoder::Document::parseFile(file);
        model->build(document, file);
    }
    releaseFreedMemory();
    return model;
}

std::unique_ptr<Model> Model::fromString(std::string_view text, std::string fileName) {
    std::unique_ptr<Model> model(new Model());
    {
        decoder::Document document = decoder::Document::parse(text, fileName);
        model->build(document, fileName);
    }
    releaseFreedMemory();
    return model;
}

// The destructor runs the full teardown, so the elements receive their cleanup calls when the
// model is destroyed.
Model::~Model() { teardown(); }

void Model::build(decoder::Document& document, const std::filesystem::path& file) {
    Loader(*this, file).loadRoot(document.root());
}

void Model::realize() {
    // Every element is realized before any is post-realized, so a post step sees all memory.
    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i]->element->realize();
    // postRealize starts only after every element has finished realize, and prepare and
    // postPrepare follow the same two-pass rule.
    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i]->element->postRealize();
}

void Model::prepare() {
    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i]->element->prepare();
    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i]->element->postPrepare();
}

void Model::teardown() {
    // Walking backwards reaches each entry's children before the entry itself, both for preCleanup
    // and for cleanup.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        runGuarded(**it, "preCleanup", [&] { (*it)->element->preCleanup(); });
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        runGuarded(**it, "cleanup", [&] { (*it)->element->cleanup(); });
    // Parents first: an element that drives its children stops before they go.
    for (auto& entry : entries_) entry->element.reset();
    // The elements are already released, so the index, the entries and finally the skills that
    // made them can be dropped.
    byPath_.clear();
    entries_.clear();
    skills_.clear();
}

// Returns null for an unknown path.
Model::Entry* Model::find(std::string_view path) const {
    const auto found = byPath_.find(path);
    return found == byPath_.end() ? nullptr : found->second;
}

std::vector<std::pair<Model::Entry*, std::shared_ptr<process::Task>>>
Model::tasks(const process::Task::Role& role) const {
    std::vector<std::pair<Entry*, std::shared_ptr<process::Task>>> found;
    for (const auto& entry : entries_) {
        entry->element->forEachTask(
            [&](const process::Task::Role& r, std::shared_ptr<process::Task> task) {
                // Returning false keeps the visit going, so every task of every element is checked
                // against the role.
                if (r == role) found.emplace_back(entry.get(), std::move(task));
                return false;
            });
    }
    return found;
}

} // namespace corvane::host
