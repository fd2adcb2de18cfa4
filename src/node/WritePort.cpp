/*
 * Refuses writes while the port is closed; otherwise queues them without blocking.
 */
#include "node/WritePort.h"

#include "base/ErrorCategory.h"

namespace corvane::plugins::opcUaClient {

std::error_code WritePort::write(SharedNodeId& nodeId, OwnedVariant value) noexcept {
    if (!accepting_.load(std::memory_order_acquire)) return makeErrorCode(Errc::kInternal);
    // When the queue is full, push leaves the value here, and it is freed on return.
    if (!queue_.push(nodeId, value)) return makeErrorCode(Errc::kTooManyWrites);
    return {};
}

} // namespace corvane::plugins::opcUaClient
