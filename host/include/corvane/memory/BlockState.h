#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "corvane/data/Value.h"
#include "corvane/memory/Layout.h"
#include "corvane/memory/MemoryResource.h"

namespace corvane::memory {

// What every commit of a block touches, together on one cache line and first in the block's
// state, so that an owner that puts the first two buffers right before the state keeps a
// notification on few adjacent lines. The generation in `current_` counts the commits.
class BlockCommitLine {
protected:
    static constexpr std::size_t kMaxBuffers = 8;

    std::atomic<std::uint64_t> current_{0}; // generation << 8 | index
    std::atomic<std::int64_t> commitTime_{0};
    std::byte* first_ = nullptr; // buffers 0 and 1, one after the other
    std::uint32_t size_ = 0;     // of one buffer
    std::uint8_t spare_ = 1;     // writer only: the buffer that was current before the last commit
    std::uint8_t busy_ = 0;      // writer only: a bit per buffer taken by an open sentinel
    bool plain_ = false;         // copied with one memcpy
    bool ownsFirst_ = false;     // `first_` came from the resource
    mutable std::array<std::atomic<std::uint32_t>, kMaxBuffers> pins_{};
};
static_assert(sizeof(BlockCommitLine) <= 64, "one cache line");

// Snapshot buffers of one block. Exactly one is current (committed); one writer at a time fills
// a free buffer and publishes it by swapping `current`. Readers pin the current buffer with a
// reference count and re-check that it is still current, so a writer never reuses a buffer that
// a reader looks at, and readers never wait for the writer.
//
// Memory ordering: `current` and the pin counts use sequentially consistent operations; the
// writer's "pins == 0" test and a reader's "pin, then re-read current" would otherwise be free
// to miss each other.
//
// An owner may keep the state and its first two buffers inside an object of its own (a value
// holder and its block in one allocation) and hand out aliasing pointers to it.
class BlockState : private BlockCommitLine {
public:
    using BlockCommitLine::kMaxBuffers;
    // How many bytes from its start every commit reads and writes.
    static constexpr std::size_t kCommitBytes = sizeof(BlockCommitLine);

    // The first two buffers (the initial snapshot and the one a steady stream of commits
    // alternates with) come from `resource` in one allocation, or, given `storage` of
    // storageSize(layout) bytes aligned to the layout, from there: an owner that keeps the state
    // in its own object then needs no allocation for it at all.
    BlockState(std::shared_ptr<const Layout> layout, MemoryResource& resource,
               std::byte* storage = nullptr);
    BlockState(const Layout& layout, MemoryResource& resource, std::byte* storage = nullptr)
        : BlockState(std::make_shared<const Layout>(layout), resource, storage) {}
    ~BlockState();
    BlockState(const BlockState&) = delete;
    BlockState& operator=(const BlockState&) = delete;

    static std::size_t storageSize(const Layout& layout) noexcept { return 2 * layout.size(); }

    class Pin {
    public:
        Pin() = default;
        Pin(Pin&& o) noexcept : count_(o.count_), data_(o.data_) { o.count_ = nullptr; }
        Pin& operator=(Pin&&) = delete;
        ~Pin() {
            if (count_) count_->fetch_sub(1, std::memory_order_seq_cst);
        }
        const std::byte* data() const noexcept { return data_; }

    private:
        friend class BlockState;
        Pin(std::atomic<std::uint32_t>* c, const std::byte* d) : count_(c), data_(d) {}
        std::atomic<std::uint32_t>* count_ = nullptr;
        const std::byte* data_ = nullptr;
    };

    // Reader side: any thread, lock-free.
    Pin pin() const noexcept;
    data::TimePoint commitTime() const noexcept;
    std::uint64_t commitCount() const noexcept;

    // Writer side: one writer at a time. Inline: a notification commits through these.

    // A free buffer, filled with a copy of the committed one, and the committed one.
    struct Acquired {
        std::size_t index;
        std::byte* data;
        const std::byte* committed;
    };
    [[gnu::always_inline]] Acquired acquireFree() {
        const std::size_t current = current_.load(std::memory_order_relaxed) & kIndexMask;
        const std::byte* committed = buffer(current);
        // A steady stream of commits alternates between two buffers.
        if (plain_ && isFree(spare_, current)) {
            std::byte* data = buffer(spare_);
            copyPlain(data, committed);
            busy_ |= static_cast<std::uint8_t>(1u << spare_);
            return {spare_, data, committed};
        }
        const std::size_t index = acquireOther();
        return {index, buffer(index), committed};
    }
    [[gnu::always_inline]] std::byte* buffer(std::size_t index) const noexcept {
        return index < 2 ? first_ + index * size_ : more_[index - 2];
    }
    // The writer's view of the current buffer; only the writer moves `current_`, so its own
    // view needs no ordering.
    const std::byte* committed() const noexcept {
        return buffer(current_.load(std::memory_order_relaxed) & kIndexMask);
    }
    void publish(std::size_t index, data::TimePoint time) noexcept {
        commitTime_.store(time.time_since_epoch().count(), std::memory_order_release);
        const std::uint64_t previous = current_.load(std::memory_order_relaxed);
        spare_ = static_cast<std::uint8_t>(previous & kIndexMask);
        const std::uint64_t generation = (previous >> 8) + 1;
        current_.store(generation << 8 | index, std::memory_order_seq_cst);
        release(index);
    }
    // An uncommitted buffer goes back unused.
    void release(std::size_t index) noexcept { busy_ &= static_cast<std::uint8_t>(~(1u << index)); }

    const Layout& layout() const noexcept { return *layout_; }

private:
    static constexpr std::uint64_t kIndexMask = 0xff;

    std::size_t acquireOther();
    void copyCommitted(std::size_t index);
    void copyPlain(std::byte* to, const std::byte* from) const noexcept {
        // Payloads are whole 16-byte units, most of them a few: copied inline, not by a call.
        switch (size_) {
        case 16: std::memcpy(to, from, 16); return;
        case 32: std::memcpy(to, from, 32); return;
        case 48: std::memcpy(to, from, 48); return;
        case 64: std::memcpy(to, from, 64); return;
        default: std::memcpy(to, from, size_);
        }
    }
    bool isFree(std::size_t index, std::size_t current) const noexcept {
        return index != current && !(busy_ & (1u << index)) &&
               pins_[index].load(std::memory_order_seq_cst) == 0;
    }

    // Set once, read by nobody on the commit path. Shared: blocks of one kind have one layout.
    std::shared_ptr<const Layout> layout_;
    MemoryResource& resource_;
    // Buffers 2 and up, made only when readers hold the first two (most blocks never need one).
    std::unique_ptr<std::byte*[]> more_;
};

} // namespace corvane::memory
