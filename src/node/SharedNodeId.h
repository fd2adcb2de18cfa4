#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include <open62541/types.h>

namespace corvane::plugins::opcUaClient {

// A node id whose storage lives as long as anyone refers to it. A node holds one reference and
// every write queued for it holds another, taken without allocating, so a node destroyed while
// one of its writes waits in the queue leaves nothing dangling.
class SharedNodeId {
public:
    // Deep-copies `id`; throws std::bad_alloc.
    static SharedNodeId* create(const UA_NodeId& id) {
        auto* shared = new SharedNodeId;
        if (UA_NodeId_copy(&id, &shared->id_) != UA_STATUSCODE_GOOD) {
            delete shared;
            throw std::bad_alloc();
        }
        return shared;
    }

    // Takes over `id`'s storage and leaves `id` cleared; throws std::bad_alloc (then `id` is
    // released).
    static SharedNodeId* adopt(UA_NodeId& id) {
        SharedNodeId* shared = nullptr;
        try {
            shared = new SharedNodeId;
        } catch (...) {
            UA_NodeId_clear(&id);
            throw;
        }
        shared->id_ = id;
        UA_NodeId_init(&id);
        return shared;
    }

    const UA_NodeId& id() const noexcept { return id_; }

    void acquire() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    // The last release frees; acq_rel so the freeing thread sees every earlier use.
    void release() noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    SharedNodeId() { UA_NodeId_init(&id_); }
    ~SharedNodeId() { UA_NodeId_clear(&id_); }

    std::atomic<std::uint32_t> refs_{1};
    UA_NodeId id_;
};

// One owning reference, for members.
class SharedNodeIdRef {
public:
    SharedNodeIdRef() = default;
    explicit SharedNodeIdRef(const UA_NodeId& id) : shared_(SharedNodeId::create(id)) {}
    // Adopts one reference.
    explicit SharedNodeIdRef(SharedNodeId* shared) noexcept : shared_(shared) {}
    SharedNodeIdRef(const SharedNodeIdRef&) = delete;
    SharedNodeIdRef& operator=(const SharedNodeIdRef&) = delete;
    SharedNodeIdRef(SharedNodeIdRef&& o) noexcept : shared_(o.shared_) { o.shared_ = nullptr; }
    SharedNodeIdRef& operator=(SharedNodeIdRef&& o) noexcept {
        if (this != &o) {
            reset();
            shared_ = o.shared_;
            o.shared_ = nullptr;
        }
        return *this;
    }
    ~SharedNodeIdRef() { reset(); }

    void reset() noexcept {
        if (shared_) shared_->release();
        shared_ = nullptr;
    }
    SharedNodeId* get() const noexcept { return shared_; }

private:
    SharedNodeId* shared_ = nullptr;
};

} // namespace corvane::plugins::opcUaClient
