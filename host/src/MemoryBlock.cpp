#include "corvane/memory/MemoryBlock.h"

#include <cstring>
#include <thread>

namespace corvane::memory {

BlockState::BlockState(std::shared_ptr<const Layout> layout, MemoryResource& resource,
                       std::byte* storage)
    : layout_(std::move(layout)), resource_(resource) {
    size_ = static_cast<std::uint32_t>(layout_->size());
    plain_ = layout_->plain();
    // Buffer 0 holds the layout's initial values and is current from the start (generation 0).
    ownsFirst_ = storage == nullptr;
    std::byte* data = storage ? storage
                              : static_cast<std::byte*>(resource_.allocate(storageSize(*layout_),
                                                                           layout_->alignment()));
    try {
        layout_->construct(data);
        try {
            layout_->construct(data + size_);
        } catch (...) {
            layout_->destroy(data);
            throw;
        }
    } catch (...) {
        if (ownsFirst_) resource_.deallocate(data, storageSize(*layout_), layout_->alignment());
        throw;
    }
    first_ = data;
}

BlockState::~BlockState() {
    layout_->destroy(first_);
    layout_->destroy(first_ + size_);
    if (ownsFirst_) resource_.deallocate(first_, storageSize(*layout_), layout_->alignment());
    for (std::size_t i = 0; more_ && i < kMaxBuffers - 2; ++i) {
        std::byte* data = more_[i];
        if (!data) continue;
        layout_->destroy(data);
        resource_.deallocate(data, layout_->size(), layout_->alignment());
    }
}

BlockState::Pin BlockState::pin() const noexcept {
    for (;;) {
        const std::uint64_t current = current_.load(std::memory_order_seq_cst);
        const std::size_t index = current & kIndexMask;
        auto& pins = pins_[index];
        pins.fetch_add(1, std::memory_order_seq_cst);
        // Still current after the pin is visible: the writer's "pins == 0" test, which follows
        // its swap, must now see this pin, so the buffer stays untouched until it is released.
        if (current_.load(std::memory_order_seq_cst) == current) return Pin(&pins, buffer(index));
        pins.fetch_sub(1, std::memory_order_seq_cst);
    }
}

data::TimePoint BlockState::commitTime() const noexcept {
    return data::TimePoint(data::Ticks(commitTime_.load(std::memory_order_acquire)));
}

std::uint64_t BlockState::commitCount() const noexcept {
    // One generation per commit: a reader that sees n commits finds at least commit n current.
    return current_.load(std::memory_order_seq_cst) >> 8;
}

void BlockState::copyCommitted(std::size_t index) {
    if (plain_)
        std::memcpy(buffer(index), committed(), size_);
    else
        layout_->copy(buffer(index), committed());
    busy_ |= static_cast<std::uint8_t>(1u << index);
}

std::size_t BlockState::acquireOther() {
    const std::size_t current = current_.load(std::memory_order_relaxed) & kIndexMask;
    if (isFree(spare_, current)) {
        copyCommitted(spare_);
        return spare_;
    }
    for (;;) {
        // Reuse a made buffer first, so a steady stream of commits allocates nothing.
        for (std::size_t i = 0; i < kMaxBuffers; ++i) {
            if ((i >= 2 && (!more_ || !more_[i - 2])) || !isFree(i, current)) continue;
            copyCommitted(i);
            return i;
        }
        if (!more_) more_ = std::make_unique<std::byte*[]>(kMaxBuffers - 2); // null pointers
        for (std::size_t i = 2; i < kMaxBuffers; ++i) {
            std::byte*& slot = more_[i - 2];
            if (slot) continue;
            auto* data =
                static_cast<std::byte*>(resource_.allocate(layout_->size(), layout_->alignment()));
            try {
                layout_->construct(data);
            } catch (...) {
                resource_.deallocate(data, layout_->size(), layout_->alignment());
                throw;
            }
            // Kept from here on even if the copy fails: the buffer is fully constructed.
            slot = data;
            copyCommitted(i);
            return i;
        }
        // Every other buffer is pinned by a reader; readers hold pins only for one copy.
        std::this_thread::yield();
    }
}

} // namespace corvane::memory
