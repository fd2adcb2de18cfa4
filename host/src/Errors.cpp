/*
 * Throws an error that names an unexpected config key, placed at that key's location in the JSON
 * source.
 */
#include "corvane/config/Errors.h"

#include <stdexcept>

#include <fmt/format.h>

namespace corvane::config {

void throwUnknownParameterError(const utils::json::decoder::Name& name) {
    utils::json::decoder::throwAt(
        name.location, std::runtime_error(fmt::format("unknown parameter \"{}\"", name.text)));
}

} // namespace corvane::config
