#pragma once

// Memory for private keys: every buffer is wiped before it is handed back, also the ones a
// growing vector leaves behind, so no readable copy of a key lingers in freed memory.

#include <cstddef>
#include <memory>
#include <vector>

#include <openssl/crypto.h>

namespace corvane::plugins::opcUaClient::ssl {

template <class T, class Upstream = std::allocator<T>>
class WipingAllocator {
public:
    using value_type = T;
    template <class U>
    struct rebind {
        using other =
            WipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
    };

    WipingAllocator() = default;
    explicit WipingAllocator(const Upstream& upstream) : upstream_(upstream) {}
    template <class U, class V>
    WipingAllocator(const WipingAllocator<U, V>& other) : upstream_(other.upstream()) {}

    T* allocate(std::size_t n) { return std::allocator_traits<Upstream>::allocate(upstream_, n); }
    void deallocate(T* p, std::size_t n) noexcept {
        // OPENSSL_cleanse, unlike memset, is not removed as a store to memory about to be freed.
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator_traits<Upstream>::deallocate(upstream_, p, n);
    }

    const Upstream& upstream() const noexcept { return upstream_; }

    template <class U, class V>
    bool operator==(const WipingAllocator<U, V>& other) const noexcept {
        return upstream_ == other.upstream();
    }

private:
    [[no_unique_address]] Upstream upstream_;
};

using SecretBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

} // namespace corvane::plugins::opcUaClient::ssl
