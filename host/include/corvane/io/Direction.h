#pragma once

#include <cstdint>

namespace corvane::io {

// Directions in which a data point's value moves, seen from the host.
enum class Direction : std::uint32_t {
    kRead = 1,
    kWrite = 2,
};

} // namespace corvane::io
