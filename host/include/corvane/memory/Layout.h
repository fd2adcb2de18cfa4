#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace corvane::memory {

// How one element of a block's payload is made, copied and destroyed. An element without
// functions is plain bytes: zeroed when the block is made, copied with memcpy.
struct ElementOps {
    void (*construct)(void* where) = nullptr;
    // Copies into an element that is already constructed (assignment semantics).
    void (*copy)(void* destination, const void* source) = nullptr;
    void (*destroy)(void* where) = nullptr;

    template <class T>
    static ElementOps of() {
        return {[](void* p) { ::new (p) T(); },
                [](void* d, const void* s) {
                    *std::launder(static_cast<T*>(d)) = *std::launder(static_cast<const T*>(s));
                },
                [](void* p) { std::launder(static_cast<T*>(p))->~T(); }};
    }
};

// The payload layout of a memory block: regions of equally sized elements at fixed offsets.
class Layout {
public:
    struct Region {
        std::size_t offset;
        std::size_t elementSize;
        std::size_t count;
        ElementOps ops;
    };

    std::size_t size() const noexcept { return size_; }
    std::size_t alignment() const noexcept { return alignment_; }
    const std::vector<Region>& regions() const noexcept {
        static const std::vector<Region> kNone;
        return regions_ ? *regions_ : kNone;
    }
    // No region has a copy function: a payload copies with one memcpy.
    bool plain() const noexcept { return plain_; }

    void construct(void* buffer) const;
    void copy(void* destination, const void* source) const;
    void destroy(void* buffer) const noexcept;

protected:
    std::size_t append(std::size_t elementSize, std::size_t alignment, std::size_t count,
                       ElementOps ops);

private:
    // Shared by copies (every block of one kind keeps the same regions); copied on append.
    std::shared_ptr<std::vector<Region>> regions_;
    std::size_t size_ = 0;
    std::size_t alignment_ = alignof(std::max_align_t);
    bool plain_ = true; // no region has a copy function
};

// The payload is one record described by its handler.
struct BlockHandler {
    std::size_t size;
    std::size_t alignment;
    ElementOps ops;

    template <class T>
    static BlockHandler of() {
        return {sizeof(T), alignof(T), ElementOps::of<T>()};
    }
};

class RawMemory : public Layout {
public:
    explicit RawMemory(const BlockHandler& handler) {
        append(handler.size, handler.alignment, 1, handler.ops);
    }
};

// The payload is a sequence of fields appended one after another.
class Array : public Layout {
public:
    struct Handle {
        std::size_t offset = 0;
    };

    // Appends `count` elements of `size` bytes (a multiple of `alignment`); the handle names the
    // first, element i lies at offset + i * size.
    Handle appendElement(std::size_t size, std::size_t alignment, ElementOps ops = {},
                         std::size_t count = 1) {
        return Handle{append(size, alignment, count, ops)};
    }
};

} // namespace corvane::memory
