#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "corvane/io/Direction.h"
#include "corvane/utils/core/Flags.h"
#include "node/AbstractNodeData.h"

namespace corvane::plugins::opcUaClient {

class AbstractNode;

// The value holder that a data-type keyword selects ("Int32", "Bool", "UUID", ...), matched
// exactly; null for a keyword that selects none. `directions` decide the value attribute's
// access; `sizes` is empty for a scalar node and {array size} for an array node.
std::shared_ptr<AbstractNodeData> makeNodeData(std::string_view keyword, AbstractNode& owner,
                                               utils::core::Flags<io::Direction> directions,
                                               std::vector<std::size_t> sizes);

// Whether a keyword selects a value holder.
bool isDataTypeKeyword(std::string_view keyword) noexcept;

} // namespace corvane::plugins::opcUaClient
