#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "AbstractNodeData.h"

namespace corvane::plugins::opcUaClient {

class AbstractNode;

// The value holder that a data-type keyword selects ("Int32", "Bool", "UUID", ...), matched
// exactly; null for a keyword that selects none. `accessMode` is 0 read-only, 1 write-only,
// 2 read-write; `sizes` is empty for a scalar node and {array size} for an array node.
std::unique_ptr<AbstractNodeData> makeNodeData(std::string_view keyword, AbstractNode& owner,
                                               std::uint32_t accessMode,
                                               std::vector<std::size_t> sizes);

// Whether a keyword selects a value holder.
bool isDataTypeKeyword(std::string_view keyword) noexcept;

} // namespace corvane::plugins::opcUaClient
