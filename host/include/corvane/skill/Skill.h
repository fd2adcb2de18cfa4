#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "corvane/skill/Element.h"

namespace corvane::skill {

// A family of element classes offered by a plug-in.
class Skill {
public:
    // The static object through which a plug-in library makes its skill known: constructing it
    // registers it with the host, destroying it (at library unload) withdraws it.
    class Class {
    public:
        Class();
        virtual ~Class();
        Class(const Class&) = delete;
        Class& operator=(const Class&) = delete;

        virtual std::string_view name() const = 0;
        virtual utils::core::Uuid uuid() const = 0;
        virtual void
        forEachElementClass(const std::function<void(const Element::Class&)>& callback) const = 0;
        virtual std::unique_ptr<Skill> createSkill() const = 0;
    };

    virtual ~Skill() = default;
    // Skill-level configuration; the default accepts no member.
    virtual void loadConfig(utils::json::decoder::Object& config, config::Context& context);
    virtual std::shared_ptr<Element> createElement(const Element::Class& elementClass,
                                                   ElementFactory& factory) = 0;
};

// The host's list of registered skill classes.
class Registry {
public:
    static Registry& instance();

    std::vector<const Skill::Class*> classes() const;
    const Skill::Class* find(std::string_view name) const;

private:
    friend class Skill::Class;
    void add(const Skill::Class* c);
    void remove(const Skill::Class* c);

    mutable std::mutex mutex_;
    std::vector<const Skill::Class*> classes_;
};

} // namespace corvane::skill
