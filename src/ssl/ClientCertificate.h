#pragma once

// What the client's own certificate may be used for: whether it is fit to present, and which
// secure policies its key can serve.

#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <open62541/types.h>

#include "ssl/SecurityPolicies.h"
#include "ssl/Wrappers.h"

namespace corvane::plugins::opcUaClient::ssl {

// Good, or the status of the first rule the certificate breaks: application URI among its
// subject alternative names, a usable RSA, RSA-PSS or EC key, key usage and extended key usage
// of an OPC UA client, and keyCertSign when it signed itself.
UA_StatusCode vetClientCertificate(X509& certificate, std::string_view applicationUri) noexcept;

// The same for the first certificate of a DER chain; BadCertificateInvalid when that does not
// parse.
UA_StatusCode vetClientCertificate(std::span<const unsigned char> chain,
                                   std::string_view applicationUri) noexcept;

// Nothing when the private key (DER) is the key of the first certificate of the chain;
// otherwise OpenSSL's reason, or unreadableKeyError() for bytes that are no key.
std::error_code checkKeyPair(std::span<const unsigned char> chain,
                             std::span<const unsigned char> privateKey);

// The secure policies a client key of this type and size can serve, in the order of the
// enumeration, which is the order the client configuration adds them in.
std::vector<SecurityPolicy> offeredPolicies(const EVP_PKEY& key);

// The same for the key of the first certificate of a DER chain; none when it does not parse.
std::vector<SecurityPolicy> offeredPolicies(std::span<const unsigned char> chain);

} // namespace corvane::plugins::opcUaClient::ssl
