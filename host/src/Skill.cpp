#include "corvane/skill/Skill.h"

#include <algorithm>

#include "corvane/config/Context.h"
#include "corvane/config/Errors.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::skill {

void Skill::loadConfig(utils::json::decoder::Object& config, config::Context&) {
    if (!config.empty()) config::throwUnknownParameterError(config.begin()->name);
}

// Only the pointer is stored: the derived class is not constructed yet, so its virtuals (name
// and the rest) must not be called from here.
Skill::Class::Class() { Registry::instance().add(this); }

Skill::Class::~Class() { Registry::instance().remove(this); }

Registry& Registry::instance() {
    // Never destroyed: skill classes in other libraries may withdraw during exit in any order.
    static Registry* const registry = new Registry();
    return *registry;
}

std::vector<const Skill::Class*> Registry::classes() const {
    std::lock_guard lock(mutex_);
    return classes_;
}

const Skill::Class* Registry::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const Skill::Class* c : classes_)
        if (c->name() == name) return c;
    return nullptr;
}

void Registry::add(const Skill::Class* c) {
    std::lock_guard lock(mutex_);
    classes_.push_back(c);
}

void Registry::remove(const Skill::Class* c) {
    std::lock_guard lock(mutex_);
    classes_.erase(std::remove(classes_.begin(), classes_.end(), c), classes_.end());
}

} // namespace corvane::skill
