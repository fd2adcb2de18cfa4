#pragma once

// The security policies the client knows, described once: how the model names each, its URI,
// the stack's constructor, and which keys it takes from the client and from a server.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <open62541/types.h>

#include "ssl/Inspection.h"

struct UA_SecurityPolicy;
struct UA_Logger;

namespace corvane::plugins::opcUaClient {

// From the weakest to the strongest, which is also the order the client configuration adds the
// secure ones.
enum class SecurityPolicy : std::uint8_t {
    kNone,
    kBasic128Rsa15,
    kBasic256,
    kBasic256Sha256,
    kAes128Sha256RsaOaep,
    kAes256Sha256RsaPss,
};

using SecurityPolicyConstructor = UA_StatusCode (*)(UA_SecurityPolicy* policy,
                                                    const UA_ByteString localCertificate,
                                                    const UA_ByteString localPrivateKey,
                                                    const UA_Logger* logger);

struct SecurityPolicyInfo {
    SecurityPolicy policy;
    // The model's keyword: Basic128Rsa15 is "Basic128Sha15", its own name is no keyword.
    std::string_view keyword;
    // A string literal, so NUL-terminated as the stack's C functions need.
    std::string_view uri;
    // Null for None, which the stack's configuration always has.
    SecurityPolicyConstructor construct;
    // The keys this client can serve the policy with, and the keys it accepts from a server
    // under it.
    ssl::KeyRule clientKeys;
    ssl::KeyRule serverKeys;
};

// Every policy, in the order of the enumeration.
std::span<const SecurityPolicyInfo> securityPolicies() noexcept;
const SecurityPolicyInfo& describe(SecurityPolicy policy) noexcept;

// The policy a model keyword selects (matched exactly), or nothing.
std::optional<SecurityPolicy> securityPolicyFromKeyword(std::string_view keyword) noexcept;
// The policy of a URI (compared byte for byte), or nothing.
std::optional<SecurityPolicy> securityPolicyFromUri(std::string_view uri) noexcept;

// The message security mode that a model keyword selects ("None", "Sign", "SignAndEncrypt";
// matched exactly), or nothing.
std::optional<UA_MessageSecurityMode> securityModeFromKeyword(std::string_view keyword) noexcept;

} // namespace corvane::plugins::opcUaClient
