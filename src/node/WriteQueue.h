#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "node/OwnedVariant.h"
#include "node/SharedNodeId.h"

namespace corvane::plugins::opcUaClient {

// The writes that host threads accepted and the worker has not sent yet: a bounded FIFO, many
// producers and one consumer, lock-free. Its storage exists from construction on, so pushing
// and popping allocate nothing; a push never waits.
class WriteQueue {
public:
    static constexpr std::size_t kCapacity = 10;

    // A write taken off the queue; releases its value and node id reference when done.
    struct Entry {
        SharedNodeIdRef nodeId;
        OwnedVariant value;
    };

    WriteQueue();
    // Releases every entry still queued.
    ~WriteQueue();
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // Any thread. On success the queue holds a reference on `nodeId` and owns the value;
    // false when kCapacity entries wait, and `value` is left to the caller.
    bool push(SharedNodeId& nodeId, OwnedVariant& value) noexcept;
    // The consumer only; nothing when the queue is empty.
    std::optional<Entry> pop() noexcept;
    // The consumer only: releases every entry it finds, unsent. Pushes that race with it stay.
    void discard() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corvane::plugins::opcUaClient
