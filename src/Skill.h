#pragma once

#include <memory>

#include "corvane/skill/Skill.h"

namespace corvane::plugins::opcUaClient {

// The skill "OPCUAClient": it makes connections; connections make their nodes.
class Skill final : public skill::Skill {
public:
    std::shared_ptr<skill::Element> createElement(const skill::Element::Class& elementClass,
                                                  skill::ElementFactory& factory) override;
};

} // namespace corvane::plugins::opcUaClient
