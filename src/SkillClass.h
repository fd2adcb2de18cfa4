#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "corvane/skill/Skill.h"

namespace corvane::plugins::opcUaClient {

// How the host finds the plug-in: the library's one static object of this class registers the
// skill when the library is loaded and withdraws it when the library is unloaded.
class SkillClass final : public skill::Skill::Class {
public:
    // 650f1100-10c9-4d82-848c-b111fa8da3c5, in the order of its textual form.
    static constexpr std::array<std::uint8_t, 16> kUuidBytes{0x65, 0x0f, 0x11, 0x00, 0x10, 0xc9,
                                                             0x4d, 0x82, 0x84, 0x8c, 0xb1, 0x11,
                                                             0xfa, 0x8d, 0xa3, 0xc5};

    std::string_view name() const override;
    utils::core::Uuid uuid() const override;
    // Connection, Node, ArrayNode, ArrayNodeElement, in this order.
    void forEachElementClass(
        const std::function<void(const skill::Element::Class&)>& callback) const override;
    std::unique_ptr<skill::Skill> createSkill() const override;
};

// The library's registered skill class.
const SkillClass& skillClass() noexcept;

} // namespace corvane::plugins::opcUaClient
