#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include <open62541/types.h>

#include "corvane/data/Value.h"
#include "corvane/memory/BlockState.h"
#include "corvane/memory/Layout.h"

namespace corvane::plugins::opcUaClient {

// The state shared by all values of one holder, first in its memory block.
struct StateRecord {
    data::TimePoint time{}; // of the last notification
    data::Quality quality = data::Quality::kBad;
    std::uint32_t valueStatus = UA_STATUSCODE_BAD;
    const char* valueStatusMessage = "Bad"; // the stack's static name of valueStatus
    data::TimePoint serverTime{};           // whole seconds
    data::TimePoint sourceTime{};           // whole seconds
};
// Read handles address its fields with offsetof, and the block copies it with memcpy.
static_assert(std::is_standard_layout_v<StateRecord> && std::is_trivially_copyable_v<StateRecord>);

// One snapshot of a scalar holder's block: the record, then the value. The block's layout
// (memory::Array) places them the same way and rounds a buffer up to its alignment, at least
// that of std::max_align_t, so that every buffer of a block starts aligned; NodeData checks the
// match when it makes the layout.
template <class T>
struct alignas(std::max(alignof(T), alignof(std::max_align_t))) ScalarPayload {
    StateRecord record;
    T value;
};

// A scalar holder's block, kept right after the holder: the two buffers that a steady stream of
// commits alternates between, then the state, whose commit line comes first.
template <class T>
struct ScalarBlock {
    // One buffer: a whole payload with its padding, as the layout counts it.
    static constexpr std::size_t kScalarSize = sizeof(ScalarPayload<T>);

    alignas(ScalarPayload<T>) std::byte storage[2 * kScalarSize];
    memory::BlockState state;

    ScalarBlock(std::shared_ptr<const memory::Layout> layout, memory::MemoryResource& resource)
        : state(std::move(layout), resource, storage) {}
};

// A scalar holder and its block in one allocation, so that a notification reads a few adjacent
// cache lines from the address that the stack hands it.
template <class Holder, class T>
struct ScalarMemory {
    alignas(Holder) std::byte holder[sizeof(Holder)];
    ScalarBlock<T> block;

    ScalarMemory(std::shared_ptr<const memory::Layout> layout, memory::MemoryResource& resource)
        : block(std::move(layout), resource) {}

    // What a notification reads, from the holder's start: the holder, both buffers and the
    // state's commit line, that is, all of it but the state's tail (and the padding after it).
    static constexpr std::size_t kNotificationBytes =
        sizeof(ScalarMemory) - sizeof(memory::BlockState) + memory::BlockState::kCommitBytes;
};

} // namespace corvane::plugins::opcUaClient
