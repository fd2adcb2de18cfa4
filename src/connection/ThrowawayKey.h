#pragma once

#include <span>
#include <string_view>

#include <open62541/types.h>

namespace corvane::plugins::opcUaClient {

// An RSA 2048 key and a self-signed certificate naming the application URI, made in memory and
// never written anywhere. Most servers want a password encrypted even on an unsecured channel;
// the stack encrypts it with the server's key only, yet will not do so without a key pair of the
// client's own. A connection without a client certificate lends it this one.
class ThrowawayKey {
public:
    // Throws std::runtime_error naming the stack's status when the key cannot be made.
    explicit ThrowawayKey(std::string_view applicationUri);
    ~ThrowawayKey(); // wipes the private key
    ThrowawayKey(const ThrowawayKey&) = delete;
    ThrowawayKey& operator=(const ThrowawayKey&) = delete;

    // DER encodings.
    std::span<const unsigned char> certificate() const noexcept {
        return {certificate_.data, certificate_.length};
    }
    std::span<const unsigned char> privateKey() const noexcept {
        return {privateKey_.data, privateKey_.length};
    }

private:
    void wipe() noexcept;

    UA_ByteString certificate_ = UA_BYTESTRING_NULL;
    UA_ByteString privateKey_ = UA_BYTESTRING_NULL;
};

} // namespace corvane::plugins::opcUaClient
