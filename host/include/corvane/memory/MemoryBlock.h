#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "corvane/data/Value.h"
#include "corvane/memory/BlockState.h"
#include "corvane/memory/Layout.h"
#include "corvane/memory/MemoryResource.h"
#include "corvane/process/Event.h"

namespace corvane::memory {

// A block of host data memory holding one payload of layout L. Commits publish whole snapshots.
template <class L>
class MemoryBlock {
public:
    MemoryBlock() = default;
    MemoryBlock(const L& layout, MemoryResource& resource)
        : state_(std::make_shared<BlockState>(layout, resource)) {}
    // A state that its owner keeps in an object of its own (an aliasing pointer into it).
    explicit MemoryBlock(std::shared_ptr<BlockState> state) noexcept : state_(std::move(state)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

    // Shared by read handles so that the memory outlives the element that made it.
    const std::shared_ptr<BlockState>& state() const noexcept { return state_; }

private:
    std::shared_ptr<BlockState> state_;
};

// Edits a copy of a block's committed payload; `commit` publishes it at once, then raises the
// events. Destroyed without a commit, the edit is dropped.
class WriteSentinelBase {
public:
    WriteSentinelBase(const WriteSentinelBase&) = delete;
    WriteSentinelBase& operator=(const WriteSentinelBase&) = delete;
    ~WriteSentinelBase() {
        if (!committed_) state_->release(index_);
    }

    std::byte* data() noexcept { return data_; }
    const std::byte* old() const noexcept { return old_; }

    // The buffers are byte storage that the layout constructed its elements in.
    template <class T>
    T& at(std::size_t offset, std::size_t index = 0) noexcept {
        return *std::launder(reinterpret_cast<T*>(data_ + offset + index * sizeof(T)));
    }
    template <class T>
    const T& oldAt(std::size_t offset, std::size_t index = 0) const noexcept {
        return *std::launder(reinterpret_cast<const T*>(old_ + offset + index * sizeof(T)));
    }
    template <class T>
    T& at(Array::Handle h, std::size_t index = 0) noexcept {
        return at<T>(h.offset, index);
    }
    template <class T>
    const T& oldAt(Array::Handle h, std::size_t index = 0) const noexcept {
        return oldAt<T>(h.offset, index);
    }

    [[gnu::always_inline]] void commit(data::TimePoint time) noexcept {
        if (committed_) return;
        committed_ = true;
        state_->publish(index_, time);
    }
    [[gnu::always_inline]] void commit(data::TimePoint time,
                                       std::span<process::Event* const> events) {
        if (committed_) return;
        commit(time);
        // Listeners run after the swap, so they read the values that the events announce.
        for (process::Event* event : events)
            if (event) event->raise(time);
    }

protected:
    // Inline into the committing code: a notification's commit is a few dozen instructions.
    [[gnu::always_inline]] explicit WriteSentinelBase(BlockState& state)
        : WriteSentinelBase(state, state.acquireFree()) {}

private:
    [[gnu::always_inline]] WriteSentinelBase(BlockState& state, BlockState::Acquired acquired)
        : state_(&state), index_(acquired.index), data_(acquired.data), old_(acquired.committed) {}

    BlockState* state_;
    std::size_t index_;
    std::byte* data_;
    const std::byte* old_;
    bool committed_ = false;
};

template <class L>
class WriteSentinel : public WriteSentinelBase {
public:
    [[gnu::always_inline]] explicit WriteSentinel(MemoryBlock<L>& block)
        : WriteSentinelBase(*block.state()) {}
    // On a state that its owner keeps in an object of its own.
    [[gnu::always_inline]] explicit WriteSentinel(BlockState& state) : WriteSentinelBase(state) {}
};

} // namespace corvane::memory
