#include "corvane/memory/MemoryBlock.h"

#include <thread>

#include "corvane/process/Event.h"

namespace corvane::memory {

namespace detail {

BlockState::BlockState(const Layout& layout, MemoryResource& resource)
    : layout_(layout), resource_(resource) {
    // Slot 0 holds the layout's initial values and is current from the start (generation 0).
    // Slots 0 and 1 share one allocation: a steady stream of commits alternates between them.
    auto* data =
        static_cast<std::byte*>(resource_.allocate(2 * layout_.size(), layout_.alignment()));
    try {
        layout_.construct(data);
        layout_.construct(data + layout_.size());
    } catch (...) {
        resource_.deallocate(data, 2 * layout_.size(), layout_.alignment());
        throw;
    }
    slots_[0].data = data;
    slots_[1].data = data + layout_.size();
}

BlockState::~BlockState() {
    // Every buffer is destroyed before any memory goes: slots 0 and 1 share one allocation.
    for (Slot& slot : slots_)
        if (slot.data) layout_.destroy(slot.data);
    for (std::size_t i = 0; i < kMaxBuffers; ++i) {
        if (!slots_[i].data || i == 1) continue;
        resource_.deallocate(slots_[i].data, (i == 0 ? 2 : 1) * layout_.size(),
                             layout_.alignment());
    }
}

BlockState::Pin BlockState::pin() const noexcept {
    for (;;) {
        const std::uint64_t current = current_.load(std::memory_order_seq_cst);
        const Slot& slot = slots_[current & kIndexMask];
        slot.pins.fetch_add(1, std::memory_order_seq_cst);
        // Still current after the pin is visible: the writer's "pins == 0" test, which follows
        // its swap, must now see this pin, so the buffer stays untouched until it is released.
        if (current_.load(std::memory_order_seq_cst) == current) return Pin(&slot.pins, slot.data);
        slot.pins.fetch_sub(1, std::memory_order_seq_cst);
    }
}

data::TimePoint BlockState::commitTime() const noexcept {
    return data::TimePoint(data::Ticks(commitTime_.load(std::memory_order_acquire)));
}

std::uint64_t BlockState::commitCount() const noexcept {
    return commits_.load(std::memory_order_acquire);
}

const std::byte* BlockState::committed() const noexcept {
    // Only the writer moves `current_`, so its own view needs no ordering.
    return slots_[current_.load(std::memory_order_relaxed) & kIndexMask].data;
}

std::size_t BlockState::acquireFree() {
    const std::size_t current = current_.load(std::memory_order_relaxed) & kIndexMask;
    if (Slot& slot = slots_[spare_]; spare_ != current && slot.data && !slot.busy &&
                                     slot.pins.load(std::memory_order_seq_cst) == 0) {
        layout_.copy(slot.data, committed());
        slot.busy = true;
        return spare_;
    }
    for (;;) {
        // Reuse a made buffer first, so a steady stream of commits allocates nothing.
        for (std::size_t i = 0; i < kMaxBuffers; ++i) {
            Slot& slot = slots_[i];
            if (i == current || !slot.data || slot.busy) continue;
            if (slot.pins.load(std::memory_order_seq_cst) != 0) continue;
            layout_.copy(slot.data, committed());
            slot.busy = true;
            return i;
        }
        for (std::size_t i = 0; i < kMaxBuffers; ++i) {
            Slot& slot = slots_[i];
            if (slot.data) continue;
            auto* data =
                static_cast<std::byte*>(resource_.allocate(layout_.size(), layout_.alignment()));
            try {
                layout_.construct(data);
            } catch (...) {
                resource_.deallocate(data, layout_.size(), layout_.alignment());
                throw;
            }
            // Kept from here on even if the copy fails: the buffer is fully constructed.
            slot.data = data;
            layout_.copy(slot.data, committed());
            slot.busy = true;
            return i;
        }
        // Every other buffer is pinned by a reader; readers hold pins only for one copy.
        std::this_thread::yield();
    }
}

void BlockState::publish(std::size_t index, data::TimePoint time) noexcept {
    commitTime_.store(time.time_since_epoch().count(), std::memory_order_release);
    const std::uint64_t previous = current_.load(std::memory_order_relaxed);
    spare_ = previous & kIndexMask;
    const std::uint64_t generation = (previous >> 8) + 1;
    current_.store(generation << 8 | index, std::memory_order_seq_cst);
    // Counted after the swap: a reader that sees n commits finds at least commit n current.
    commits_.store(commits_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    slots_[index].busy = false;
}

void BlockState::release(std::size_t index) noexcept { slots_[index].busy = false; }

} // namespace detail

WriteSentinelBase::WriteSentinelBase(detail::BlockState& state)
    : state_(&state), index_(state.acquireFree()), data_(state.buffer(index_)),
      old_(state.committed()) {}

WriteSentinelBase::~WriteSentinelBase() {
    if (!committed_) state_->release(index_);
}

void WriteSentinelBase::commit(data::TimePoint time) {
    if (committed_) return;
    committed_ = true;
    state_->publish(index_, time);
}

void WriteSentinelBase::commit(data::TimePoint time, std::span<process::Event* const> events) {
    if (committed_) return;
    commit(time);
    // Listeners run after the swap, so they read the values that the events announce.
    for (process::Event* event : events)
        if (event) event->raise(time);
}

} // namespace corvane::memory
