#pragma once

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

} // namespace corvane::host
