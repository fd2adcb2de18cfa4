#include "node/WriteQueue.h"

#include <boost/lockfree/queue.hpp>

namespace corvane::plugins::opcUaClient {

namespace {

// A plain C record, as the lock-free queue needs: one reference on the node id and the
// variant's data, both owned by the entry while it is queued.
struct PendingWrite {
    SharedNodeId* nodeId;
    UA_Variant value;
};

} // namespace

struct WriteQueue::Impl {
    boost::lockfree::queue<PendingWrite, boost::lockfree::capacity<kCapacity>> queue;
};

WriteQueue::WriteQueue() : impl_(std::make_unique<Impl>()) {}

WriteQueue::~WriteQueue() { discard(); }

bool WriteQueue::push(SharedNodeId& nodeId, OwnedVariant& value) noexcept {
    // The variant goes into the entry only if the push succeeds; bounded_push never allocates.
    const UA_Variant released = value.release();
    nodeId.acquire();
    if (impl_->queue.bounded_push(PendingWrite{&nodeId, released})) return true;
    nodeId.release();
    UA_Variant back = released;
    value = OwnedVariant::adopt(back);
    return false;
}

std::optional<WriteQueue::Entry> WriteQueue::pop() noexcept {
    PendingWrite entry;
    if (!impl_->queue.pop(entry)) return std::nullopt;
    return Entry{SharedNodeIdRef(entry.nodeId), OwnedVariant::adopt(entry.value)};
}

void WriteQueue::discard() noexcept {
    while (pop()) {}
}

} // namespace corvane::plugins::opcUaClient
