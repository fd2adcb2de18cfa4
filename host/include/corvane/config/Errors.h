#pragma once

#include "corvane/utils/json/Decoder.h"

namespace corvane::config {

// Ends loading at a member whose name the element does not know:
// "unknown parameter \"<name>\"" at the member's name.
[[noreturn]] void throwUnknownParameterError(const utils::json::decoder::Name& name);

} // namespace corvane::config
