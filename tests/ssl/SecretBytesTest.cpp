// Memory that held a private key is wiped before it is freed.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ssl/SecretBytes.h"

namespace corvane::plugins::opcUaClient::ssl {
namespace {

// Records, for every buffer handed back, whether it still held anything but zeros.
struct Returned {
    std::size_t buffers = 0;
    std::size_t withContents = 0;
};

template <class T>
struct RecordingAllocator {
    using value_type = T;
    Returned* returned;

    explicit RecordingAllocator(Returned* r) noexcept : returned(r) {}
    template <class U>
    RecordingAllocator(const RecordingAllocator<U>& other) noexcept : returned(other.returned) {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        const auto* bytes = reinterpret_cast<const unsigned char*>(p);
        ++returned->buffers;
        if (std::any_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b != 0; }))
            ++returned->withContents;
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const RecordingAllocator<U>& other) const noexcept {
        return returned == other.returned;
    }
};

using RecordedSecret =
    std::vector<unsigned char, WipingAllocator<unsigned char, RecordingAllocator<unsigned char>>>;

TEST(SecretBytes, EveryBufferIsWipedBeforeItIsFreed) {
    Returned returned;
    {
        RecordedSecret secret{WipingAllocator<unsigned char, RecordingAllocator<unsigned char>>(
            RecordingAllocator<unsigned char>(&returned))};
        // Growing moves the bytes into new buffers and frees the old ones.
        for (int i = 0; i < 1000; ++i) secret.push_back(static_cast<unsigned char>(i | 1));
        RecordedSecret copy = secret;
        copy.clear();
        copy.shrink_to_fit();
    }
    EXPECT_GT(returned.buffers, 2U);
    EXPECT_EQ(returned.withContents, 0U);

    // The same without wiping leaves the bytes behind, as the recorder sees.
    Returned plain;
    {
        std::vector<unsigned char, RecordingAllocator<unsigned char>> bytes{
            RecordingAllocator<unsigned char>(&plain)};
        for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<unsigned char>(i | 1));
    }
    EXPECT_EQ(plain.withContents, plain.buffers);
}

} // namespace
} // namespace corvane::plugins::opcUaClient::ssl
