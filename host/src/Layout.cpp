/*
 * Describes a buffer as a sequence of regions, each an array of equal-sized elements with optional
 * construct, copy and destroy operations. It then constructs, copies and destroys buffers of that
 * shape. append places each region and keeps the running alignment and total size. The region list
 * is shared copy-on-write between copies of a Layout. A layout where no region has a copy
 * operation is plain and is copied with one memcpy.
 */
#include "corvane/memory/Layout.h"

#include <cassert>
#include <cstring>

namespace corvane::memory {

namespace {

// Needs a nonzero alignment, which append guarantees. For example, value 5 with alignment 4 gives
// (5 + 3) / 4 * 4 = 8, while 8 stays 8 and 0 stays 0.
std::size_t roundUp(std::size_t value, std::size_t alignment) noexcept {
    return (value + alignment - 1) / alignment * alignment;
}

// Destroys the first `count` elements of a region, last first.
void destroyElements(std::byte* base, const Layout::Region& region, std::size_t count) noexcept {
    // A region without a destroy operation holds nothing that needs tearing down.
    if (!region.ops.destroy) return;
    while (count > 0) {
        --count;
        region.ops.destroy(base + region.offset + count * region.elementSize);
    }
}

} // namespace

std::size_t Layout::append(std::size_t elementSize, std::size_t alignment, std::size_t count,
                           ElementOps ops) {
    // An alignment of 0 is read as 1, so roundUp never divides by zero.
    if (alignment == 0) alignment = 1;
    assert((alignment & (alignment - 1)) == 0 && "alignment must be a power of two");
    // The region list is created on first use and cloned before it is changed while another Layout
    // still shares it, so earlier copies keep their shape.
    if (!regions_)
        regions_ = std::make_shared<std::vector<Region>>();
    else if (regions_.use_count() > 1)
        regions_ = std::make_shared<std::vector<Region>>(*regions_);
    std::vector<Region>& regions = *regions_;
    // Fields pack after the previous one's last byte; only the total size is rounded.
    const std::size_t end =
        regions.empty() ? 0
                        : regions.back().offset + regions.back().elementSize * regions.back().count;
    // For example, if the previous region sits at offset 0 with elementSize 3 and count 1, then
    // end is 3, and a new region with alignment 8 starts at offset 8.
    const std::size_t offset = roundUp(end, alignment);
    regions.push_back(Region{offset, elementSize, count, ops});
    // One region with its own copy operation is enough to rule out the whole-buffer memcpy in
    // copy.
    if (ops.copy) plain_ = false;
    if (alignment > alignment_) alignment_ = alignment;
    // Continuing the example, a region of 4 bytes at offset 8 gives 12, and with alignment_ 8 the
    // size becomes 16, so arrays of such buffers stay aligned.
    size_ = roundUp(offset + elementSize * count, alignment_);
    return offset;
}

void Layout::construct(void* buffer) const {
    auto* base = static_cast<std::byte*>(buffer);
    // Zeroing everything first gives plain fields and padding a defined start.
    std::memset(base, 0, size_);
    const std::vector<Region>& all = regions();
    for (std::size_t r = 0; r < all.size(); ++r) {
        const Region& region = all[r];
        if (!region.ops.construct) continue;
        std::size_t made = 0;
        try {
            for (; made < region.count; ++made)
                region.ops.construct(base + region.offset + made * region.elementSize);
        } catch (...) {
            // Undo what was made, so a failed construction leaves nothing to destroy.
            destroyElements(base, region, made);
            // Earlier regions were fully constructed, so they are destroyed in reverse order.
            // Regions without a construct operation are skipped because nothing was built for
            // them.
            for (std::size_t back = r; back > 0; --back)
                if (all[back - 1].ops.construct)
                    destroyElements(base, all[back - 1], all[back - 1].count);
            throw;
        }
    }
}

void Layout::copy(void* destination, const void* source) const {
    auto* to = static_cast<std::byte*>(destination);
    const auto* from = static_cast<const std::byte*>(source);
    // With no copy operations, padding and all fields are copied as raw bytes.
    if (plain_) {
        std::memcpy(to, from, size_);
        return;
    }
    for (const Region& region : regions()) {
        if (!region.ops.copy) {
            std::memcpy(to + region.offset, from + region.offset,
                        region.elementSize * region.count);
            continue;
        }
        for (std::size_t i = 0; i < region.count; ++i) {
            const std::size_t at = region.offset + i * region.elementSize;
            region.ops.copy(to + at, from + at);
        }
    }
}

void Layout::destroy(void* buffer) const noexcept {
    auto* base = static_cast<std::byte*>(buffer);
    const std::vector<Region>& all = regions();
    // Regions are destroyed in reverse order of construction.
    for (auto it = all.rbegin(); it != all.rend(); ++it) destroyElements(base, *it, it->count);
}

} // namespace corvane::memory
