/*
 * Resolves a text target to a model entry and attribute, checks access, parses the value text by
 * the write handle's kind and writes it. Every refusal becomes a WriteResult message instead of an
 * exception. retryWhileQueueFull repeats such a write while the OPC UA plug-in reports its queue
 * full, using a doubling back-off bounded by the policy deadline.
 */
#include "Writes.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "PluginFacts.h"
#include "ValueText.h"
#include "corvane/model/Attribute.h"
#include "corvane/skill/Element.h"

namespace corvane::host {
namespace {

struct Target {
    const Model::Entry* entry = nullptr;
    std::string attribute; // the name asked for
};

// For "a:b:c" the whole text is tried first, then element "a:b" with attribute "c"; only the last
// colon splits.
Target findTarget(const Model& model, std::string_view target) {
    if (const auto* entry = model.find(target))
        return {entry, std::string(model::Attribute::kValue.name)};
    // Element names may hold ':' themselves; only split when the whole text names nothing.
    if (const auto colon = target.rfind(':'); colon != std::string_view::npos)
        if (const auto* entry = model.find(target.substr(0, colon)))
            return {entry, std::string(target.substr(colon + 1))};
    // Neither form matched: the null entry tells callers there is no target.
    return {};
}

std::string elementList(const Model& model) {
    std::string list;
    std::size_t shown = 0;
    for (const auto& entry : model.entries()) {
        // Lists at most 12 paths; the ellipsis appears only when a 13th entry exists.
        if (shown == 12) return list + ", ...";
        list += (shown++ ? ", " : "") + entry->path;
    }
    return list;
}

} // namespace

const Model::Entry* findTargetEntry(const Model& model, std::string_view target) {
    return findTarget(model, target).entry;
}

std::optional<std::pair<std::string, std::string>> splitAssignment(std::string_view text) {
    const auto equals = text.find('=');
    // "=5" has no path and is rejected; "a=b=c" gives path "a" and value "b=c", and "a=" gives an
    // empty value.
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    return std::pair{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

WriteResult writeValue(const Model& model, std::string_view targetText,
                       std::string_view valueText) {
    WriteResult result;
    result.time = data::now();
    // The result echoes the target and value text as given, so even a refusal line shows what was
    // asked.
    result.element = std::string(targetText);
    result.valueText = std::string(valueText);
    const auto refuse = [&](std::string message) {
        result.message = "not written: " + std::move(message);
        return result;
    };

    const Target target = findTarget(model, targetText);
    if (!target.entry)
        return refuse(fmt::format("the model has no element \"{}\" (elements: {})", targetText,
                                  elementList(model)));
    skill::Element& element = *target.entry->element;
    const std::string& path = target.entry->path;
    // Decides how refusals are worded: a value write names the element class, and an attribute
    // write points to --list.
    const bool isValue = target.attribute == model::Attribute::kValue.name;

    try {
        const auto attribute = element.resolveAttributeByName(target.attribute);
        if (!attribute) {
            if (isValue)
                return refuse(fmt::format("{} has no value to write (it is a {})", path,
                                          target.entry->elementClass
                                              ? target.entry->elementClass->name()
                                              : "element without a value"));
            return refuse(fmt::format("{} has no attribute \"{}\" (--list shows them)", path,
                                      target.attribute));
        }
        const std::string what =
            isValue ? fmt::format("the value of {}", path)
                    : fmt::format("attribute \"{}\" of {}", target.attribute, path);
        // The attribute's access decides whether the host may write, whatever handle the
        // element would hand out.
        if (attribute->access == model::Attribute::Access::kReadOnly)
            return refuse(what + " is read-only");
        const auto handle = element.makeWriteHandle(*attribute);
        if (!handle) return refuse(what + " does not accept writes");
        // The text is parsed as the kind the handle takes, not by the attribute's own description.
        auto parsed = parseValue(handle->kind(), valueText);
        if (!parsed.value)
            return refuse(fmt::format("{} holds {} values: {}", path, kindName(handle->kind()),
                                      parsed.error));
        result.value = std::move(parsed.value);
        // A nonzero error_code from the handle is a refusal; its code and category stay in the
        // result so that isQueueFull can recognise it.
        if (const auto ec = handle->write(*result.value)) {
            result.code = ec.value();
            result.category = ec.category().name();
            result.message =
                fmt::format("write refused: {} {}: {}", result.category, ec.value(), ec.message());
            return result;
        }
    } catch (const std::exception& e) {
        // The write path should not throw; if a plug-in's does, the run goes on regardless.
        return refuse(fmt::format("the plug-in threw: {}", e.what()));
    }
    // Reached only after the handle accepted the value; "ok" here means accepted, not confirmed.
    result.ok = true;
    result.message = "ok";
    return result;
}

bool isQueueFull(const WriteResult& result) noexcept {
    // Both code and category must match, since the same number may mean something else in another
    // category.
    return !result.ok && result.code == opcUaPlugin::kWriteQueueFull &&
           result.category == opcUaPlugin::kErrorCategory;
}

WriteResult retryWhileQueueFull(const std::function<WriteResult()>& attempt, const RetryWait& wait,
                                const RetryPolicy& policy) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Reports at least 1 ms, so a result that did wait never shows zero.
    const auto waited = [&] {
        return std::max(
            std::chrono::milliseconds(1),
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    };
    // With the default policy the back-off grows 5, 10, 20, 40, 80 ms and then stays at 100 ms.
    auto backoff = policy.firstBackoff;
    WriteResult result = attempt();
    while (isQueueFull(result)) {
        // Time left is counted from the first attempt, so the waits and attempts together stay
        // within the deadline.
        const auto left = policy.deadline - (Clock::now() - start);
        if (left <= Clock::duration::zero()) {
            result.waited = waited(); // the output adds how long it waited
            return result;
        }
        // Never sleeps past the deadline; a false from wait stops with the last queue-full result.
        if (!wait(std::min(backoff, std::chrono::ceil<std::chrono::milliseconds>(left)))) {
            result.waited = waited();
            result.message += " (given up: the run is stopping)";
            return result;
        }
        backoff = std::min(backoff * 2, policy.maxBackoff);
        result = attempt();
        // Set after each retry, so a later success also reports how long it waited.
        result.waited = waited();
    }
    return result;
}

} // namespace corvane::host
