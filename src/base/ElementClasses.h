#pragma once

#include <string_view>

#include "corvane/skill/Element.h"
#include "corvane/utils/core/Uuid.h"

namespace corvane::plugins::opcUaClient {

// The four element classes of the skill. Each is one static object; the host's class reference
// is matched against them by address.
class ElementClass final : public skill::Element::Class {
public:
    constexpr ElementClass(std::string_view name, utils::core::Uuid uuid,
                           std::string_view description) noexcept
        : name_(name), uuid_(uuid), description_(description) {}
    ElementClass(const ElementClass&) = delete;
    ElementClass& operator=(const ElementClass&) = delete;

    std::string_view name() const override { return name_; }
    utils::core::Uuid uuid() const override { return uuid_; }
    std::string_view description() const override { return description_; }

private:
    std::string_view name_;
    utils::core::Uuid uuid_;
    std::string_view description_;
};

const skill::Element::Class& connectionClass() noexcept;
const skill::Element::Class& nodeClass() noexcept;
const skill::Element::Class& arrayNodeClass() noexcept;
const skill::Element::Class& arrayNodeElementClass() noexcept;

} // namespace corvane::plugins::opcUaClient
