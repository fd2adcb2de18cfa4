#include "SkillClass.h"

#include "base/ElementClasses.h"
#include "Skill.h"

namespace corvane::plugins::opcUaClient {

namespace {

// The library's one dynamically initialised object: its constructor registers the skill. The
// element classes and attribute definitions are constant initialised (value attributes are
// built on first use), so everything the host may ask for is ready before this runs.
const SkillClass kSkillClass{};

} // namespace

std::string_view SkillClass::name() const { return "OPCUAClient"; }

utils::core::Uuid SkillClass::uuid() const { return utils::core::Uuid::fromRawData(kUuidBytes); }

void SkillClass::forEachElementClass(
    const std::function<void(const skill::Element::Class&)>& callback) const {
    for (const skill::Element::Class* c :
         {&connectionClass(), &nodeClass(), &arrayNodeClass(), &arrayNodeElementClass()})
        callback(*c);
}

std::unique_ptr<skill::Skill> SkillClass::createSkill() const { return std::make_unique<Skill>(); }

const SkillClass& skillClass() noexcept { return kSkillClass; }

} // namespace corvane::plugins::opcUaClient
