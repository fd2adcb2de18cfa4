#pragma once

// Questions the client and server certificate checks both ask of a certificate.

#include <span>
#include <string_view>

#include "ssl/Wrappers.h"

namespace corvane::plugins::opcUaClient::ssl {

enum class KeyType { Rsa, RsaPss, Ec, Other };

KeyType keyType(const EVP_PKEY& key) noexcept;

// Which key types a security policy takes, and of what size in bits (bounds inclusive).
struct PolicyKeys {
    const std::string_view* policyUri;
    bool pssAndEc; // besides plain RSA
    int minBits;
    int maxBits;

    bool accepts(const EVP_PKEY& key) const noexcept;
};

// The first certificate of concatenated DER encodings; null when it does not parse.
Certificate firstCertificate(std::span<const unsigned char> der) noexcept;

// A second owner of the first certificate of a list (the pinned server certificate); null for
// an empty list.
Certificate firstCertificate(stack_st_X509& list) noexcept;

// Whether a URI entry of the subject alternative names equals `uri` byte for byte.
bool hasUri(X509& certificate, std::string_view uri) noexcept;

} // namespace corvane::plugins::opcUaClient::ssl
