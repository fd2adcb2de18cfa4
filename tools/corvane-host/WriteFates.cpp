/*
 * Pairs writeValue with a WriteCounter for targets below an element that has both counting
 * attributes. The constructor builds one counter per such entry. write finds the nearest counting
 * entry on the target's parent chain and, when the write was queued, fills a Pending with its
 * finishing count. await then polls that counter until it answers, the bound runs out or the wait
 * callback says stop.
 */
#include "WriteFates.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <open62541/types.h>

#include "PluginFacts.h"
#include "ValueText.h"
#include "corvane/model/Attribute.h"
#include "corvane/skill/Element.h"

namespace corvane::host {
namespace {

using opcUaPlugin::connection::kLastWriteStatus;
using opcUaPlugin::connection::kWritesCompleted;

std::shared_ptr<WriteCounter> counterOf(skill::Element& element) {
    std::optional<model::Attribute> completed, lastStatus;
    element.forEachAttribute([&](const model::Attribute& attribute) {
        // Only the first attribute with each name is kept.
        if (attribute.name == kWritesCompleted && !completed) completed = attribute;
        if (attribute.name == kLastWriteStatus && !lastStatus) lastStatus = attribute;
        return false;
    });
    if (!completed || !lastStatus) return nullptr;
    auto completedHandle = element.makeReadHandle(*completed);
    auto statusHandle = element.makeReadHandle(*lastStatus);
    // An element that lacks either attribute or either read handle gets no counter, so its writes
    // stay plain.
    if (!completedHandle || !statusHandle) return nullptr;
    return std::make_shared<WriteCounter>(std::move(*completedHandle), std::move(*statusHandle));
}

std::string seconds(std::chrono::milliseconds d) {
    // {:g} drops trailing zeros: 1500 ms prints "1.5 s" and 5000 ms prints "5 s".
    return fmt::format("{:g} s", std::chrono::duration<double>(d).count());
}

} // namespace

WriteFates::WriteFates(const Model& model, std::chrono::milliseconds bound)
    : model_(model), bound_(bound) {
    for (const auto& entry : model.entries())
        if (entry->element)
            if (auto counter = counterOf(*entry->element)) counters_.emplace(entry.get(), counter);
}

WriteResult WriteFates::write(std::string_view target, std::string_view valueText,
                              std::optional<Pending>& pending) {
    pending.reset();
    std::shared_ptr<WriteCounter> counter;
    // Walks from the target's entry up through its parents, so the nearest counting entry wins.
    for (const Model::Entry* entry = findTargetEntry(model_, target); entry && !counter;
         entry = entry->parent)
        if (const auto it = counters_.find(entry); it != counters_.end()) counter = it->second;
    if (!counter) return writeValue(model_, target, valueText);

    WriteResult result;
    // writeValue runs inside queue, under the counter's lock, so its result is captured here and
    // its ok decides whether a finishing count is issued.
    const auto finishedAt = counter->queue([&] {
        result = writeValue(model_, target, valueText);
        return result.ok;
    });
    // There is no pending when the write was refused or the count could not be read; the caller
    // then gets the plain result.
    if (finishedAt) pending = Pending{std::move(counter), *finishedAt};
    return result;
}

WriteResult WriteFates::await(WriteResult result, const Pending& pending,
                              const RetryWait& wait) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound_;
    const auto settled = [&](const WriteCounter::Answer& answer) {
        // No status means the count had already passed this write's number when it was read.
        if (!answer.status) {
            result.ok = false;
            result.message = "finished, with an unknown status (a later write finished with it)";
            return result;
        }
        const std::uint32_t code = *answer.status;
        result.statusCode = code;
        result.status = UA_StatusCode_name(code);
        result.ok = UA_StatusCode_isGood(code);
        // Zero is the Good code and prints just "ok"; other good codes and all bad ones show their
        // name and code.
        result.message = code == 0   ? "ok"
                         : result.ok ? fmt::format("ok ({})", formatStatus(result.status, code))
                                     : fmt::format("failed: {}", formatStatus(result.status, code));
        return result;
    };
    const auto notConfirmed = [&](std::string why) {
        result.ok = false;
        result.message = "not confirmed: " + why;
        return result;
    };
    for (;;) {
        if (const auto answer = pending.counter->answer(pending.finishedAt))
            return settled(*answer);
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return notConfirmed(fmt::format("no answer within {}", seconds(bound_)));
        // Sleeps at most kStep and never past the deadline, rounded up to whole milliseconds.
        if (!wait(std::min(kStep, std::chrono::ceil<std::chrono::milliseconds>(left)))) {
            // One last look, since the answer may have arrived during the interrupted wait.
            if (const auto answer = pending.counter->answer(pending.finishedAt))
                return settled(*answer);
            return notConfirmed("the run stopped first");
        }
    }
}

} // namespace corvane::host
