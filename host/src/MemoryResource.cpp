#include "corvane/memory/MemoryResource.h"

#include <new>

namespace corvane::memory {

void* MemoryResource::allocate(std::size_t size, std::size_t alignment) {
    void* p = ::operator new(size, std::align_val_t(alignment));
    allocations_.fetch_add(1, std::memory_order_relaxed);
    bytesInUse_.fetch_add(size, std::memory_order_relaxed);
    return p;
}

void MemoryResource::deallocate(void* p, std::size_t size, std::size_t alignment) noexcept {
    if (!p) return;
    ::operator delete(p, size, std::align_val_t(alignment));
    bytesInUse_.fetch_sub(size, std::memory_order_relaxed);
}

namespace memoryResources {

namespace {
// Constant-initialised and trivially destroyed, so blocks made during any library's static
// initialisation or destroyed during exit find it intact.
constinit MemoryResource dataResource;
} // namespace

MemoryResource& data() { return dataResource; }

} // namespace memoryResources

} // namespace corvane::memory
