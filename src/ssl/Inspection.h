#pragma once

// Questions the client and server certificate checks both ask of a certificate.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ssl/Wrappers.h"

namespace corvane::plugins::opcUaClient::ssl {

enum class KeyType { Rsa, RsaPss, Ec, Other };

KeyType keyType(const EVP_PKEY& key) noexcept;

// The key usages OPC UA asks of an RSA application certificate: digitalSignature,
// nonRepudiation, keyEncipherment and dataEncipherment.
inline constexpr std::uint32_t kApplicationKeyUsage = 0xF0;

// The keys a security policy takes: plain RSA of a size in bits (bounds inclusive).
struct KeyRule {
    int minBits;
    int maxBits;

    bool accepts(const EVP_PKEY& key) const noexcept;
    // "RSA keys of 2048 to 4096 bits", for messages.
    std::string describe() const;
};

// "a 2048-bit RSA key", "an EC key", … for messages.
std::string describeKey(const EVP_PKEY& key);

// The first certificate of concatenated DER encodings; null when it does not parse.
Certificate firstCertificate(std::span<const unsigned char> der) noexcept;

// A second owner of the first certificate of a list (the pinned server certificate); null for
// an empty list.
Certificate firstCertificate(stack_st_X509& list) noexcept;

// Whether a URI entry of the subject alternative names equals `uri` byte for byte.
bool hasUri(X509& certificate, std::string_view uri) noexcept;

} // namespace corvane::plugins::opcUaClient::ssl
