#pragma once

#include <atomic>
#include <optional>
#include <system_error>

#include "node/OwnedVariant.h"
#include "node/SharedNodeId.h"
#include "node/WriteQueue.h"

namespace corvane::plugins::opcUaClient {

// The channel through which nodes hand writes to their connection's worker: the queue and
// whether the worker has a client to send them with. Nodes and the worker share it; it owns
// neither the connection nor the worker, so a write never makes a host thread, or a listener on
// the worker's own thread, the last owner of a connection.
class WritePort {
public:
    static constexpr std::size_t kCapacity = WriteQueue::kCapacity;

    // Any thread. Queues a value for the worker to send: Errc::kInternal while the worker has no
    // client (before its first attempt, after its teardown, once the connection is gone),
    // Errc::kTooManyWrites when kCapacity writes wait; never blocks, never allocates.
    std::error_code write(SharedNodeId& nodeId, OwnedVariant value) noexcept;

    // The worker only: accepts writes while a client exists.
    void open() noexcept { accepting_.store(true, std::memory_order_release); }
    void close() noexcept { accepting_.store(false, std::memory_order_release); }
    // The worker only: the oldest write waiting; nothing when none waits.
    std::optional<WriteQueue::Entry> take() noexcept { return queue_.pop(); }

private:
    // Release/acquire: a write that sees the port open also sees the queue as the worker left it.
    std::atomic<bool> accepting_{false};
    WriteQueue queue_;
};

} // namespace corvane::plugins::opcUaClient
