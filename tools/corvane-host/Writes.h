#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Output.h"
#include "corvane/host/Model.h"

namespace corvane::host {

// "PATH=VALUE" split at the first '='; nothing when there is no '=' or no path.
std::optional<std::pair<std::string, std::string>> splitAssignment(std::string_view text);

// Writes the value typed as `valueText` to `target`: an element path (its value attribute) or
// "PATH:ATTRIBUTE". The text is read as the type the target takes. Never throws for a bad
// target or value; the result says what happened. Safe on any thread while the model runs.
WriteResult writeValue(const Model& model, std::string_view target, std::string_view valueText);

// The element that a write to `target` (as writeValue takes it) goes to; nothing when none.
const Model::Entry* findTargetEntry(const Model& model, std::string_view target);

// Whether the OPC UA client plug-in refused a write only because its write queue was full at
// that moment.
bool isQueueFull(const WriteResult& result) noexcept;

struct RetryPolicy {
    std::chrono::milliseconds deadline{5000}; // from the first attempt
    std::chrono::milliseconds firstBackoff{5};
    std::chrono::milliseconds maxBackoff{100};
};

// Sleeps up to the given time (it may return earlier); false when the run is stopping and the
// write should be given up.
using RetryWait = std::function<bool(std::chrono::milliseconds)>;

// Runs `attempt` until it is not refused for a full write queue: the queue drains as the
// connection sends, so the same write is tried again after a back-off that doubles up to
// `maxBackoff`, until `deadline`. Any other outcome is returned at once. The result says how long
// the write waited and, when it never got in, why.
WriteResult retryWhileQueueFull(const std::function<WriteResult()>& attempt, const RetryWait& wait,
                                const RetryPolicy& policy = {});

} // namespace corvane::host
