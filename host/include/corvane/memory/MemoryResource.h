#pragma once

#include <atomic>
#include <cstddef>

namespace corvane::memory {

// Where the host keeps data memory. Counts what it hands out, so tests can see that a steady
// stream of commits allocates nothing new.
class MemoryResource {
public:
    void* allocate(std::size_t size, std::size_t alignment);
    void deallocate(void* p, std::size_t size, std::size_t alignment) noexcept;

    std::size_t allocations() const noexcept {
        return allocations_.load(std::memory_order_relaxed);
    }
    std::size_t bytesInUse() const noexcept { return bytesInUse_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> allocations_{0};
    std::atomic<std::size_t> bytesInUse_{0};
};

namespace memoryResources {
MemoryResource& data();
} // namespace memoryResources

} // namespace corvane::memory
