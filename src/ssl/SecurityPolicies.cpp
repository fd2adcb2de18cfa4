/*
 * Keeps one constant table that describes each security policy the client knows, and offers
 * lookups over it. Each row holds the model keyword, the policy URI, the stack's constructor and
 * the key rules for the client and for a server. describe indexes the table directly by enum
 * value, while the keyword and URI lookups scan it in order. A compile-time check keeps the rows
 * in enumeration order, and that order is what makes the direct index valid. Message security
 * modes have a separate, smaller keyword table.
 */
#include "ssl/SecurityPolicies.h"

#include <array>
#include <cstddef>

#include <open62541/plugin/securitypolicy_default.h>

namespace corvane::plugins::opcUaClient {

namespace {

// The stack loads plain RSA keys only, and these policies encrypt with the key as well as sign,
// which RSA-PSS keys cannot; so the client's rules and a server's coincide.
constexpr ssl::KeyRule kRsa1024To2048{.minBits = 1024, .maxBits = 2048};
// Used by Basic256Sha256 and both Aes policies, while Basic128Rsa15 and Basic256 take 1024 to 2048
// bits, so a 2048-bit key fits every secure policy.
constexpr ssl::KeyRule kRsa2048To4096{.minBits = 2048, .maxBits = 4096};
// None asks for no key, so nothing is checked against its rules.
constexpr ssl::KeyRule kNoKey{.minBits = 0, .maxBits = 0};

// Row i must hold the policy whose enumerator has value i, so a new policy needs its enumerator
// and its row at the same position.
constexpr std::array kPolicies{
    SecurityPolicyInfo{SecurityPolicy::kNone, "None",
                       "http://opcfoundation.org/UA/SecurityPolicy#None", nullptr, kNoKey, kNoKey},
    SecurityPolicyInfo{SecurityPolicy::kBasic128Rsa15, "Basic128Sha15",
                       "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15",
                       &UA_SecurityPolicy_Basic128Rsa15, kRsa1024To2048, kRsa1024To2048},
    SecurityPolicyInfo{SecurityPolicy::kBasic256, "Basic256",
                       "http://opcfoundation.org/UA/SecurityPolicy#Basic256",
                       &UA_SecurityPolicy_Basic256, kRsa1024To2048, kRsa1024To2048},
    SecurityPolicyInfo{SecurityPolicy::kBasic256Sha256, "Basic256Sha256",
                       "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
                       &UA_SecurityPolicy_Basic256Sha256, kRsa2048To4096, kRsa2048To4096},
    SecurityPolicyInfo{SecurityPolicy::kAes128Sha256RsaOaep, "Aes128_Sha256_RsaOaep",
                       "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
                       &UA_SecurityPolicy_Aes128Sha256RsaOaep, kRsa2048To4096, kRsa2048To4096},
    SecurityPolicyInfo{SecurityPolicy::kAes256Sha256RsaPss, "Aes256_Sha256_RsaPss",
                       "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
                       &UA_SecurityPolicy_Aes256Sha256RsaPss, kRsa2048To4096, kRsa2048To4096},
};

// describe() finds a policy's row by its value.
constexpr bool inEnumerationOrder() {
    // Example: if the Basic256 row sat at index 1, the build would fail, because that policy's
    // value is 2.
    for (std::size_t i = 0; i < kPolicies.size(); ++i)
        if (static_cast<std::size_t>(kPolicies[i].policy) != i) return false;
    return true;
}
static_assert(inEnumerationOrder());

struct ModeKeyword {
    std::string_view keyword;
    UA_MessageSecurityMode mode;
};

constexpr std::array kModeKeywords{
    ModeKeyword{"None", UA_MESSAGESECURITYMODE_NONE},
    ModeKeyword{"Sign", UA_MESSAGESECURITYMODE_SIGN},
    ModeKeyword{"SignAndEncrypt", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT},
};

} // namespace

std::span<const SecurityPolicyInfo> securityPolicies() noexcept { return kPolicies; }

// No bounds check is made, so the value must be one of the enumerators.
const SecurityPolicyInfo& describe(SecurityPolicy policy) noexcept {
    return kPolicies[static_cast<std::size_t>(policy)];
}

// The match is exact, so "Basic128Rsa15" finds nothing and only "Basic128Sha15" selects that
// policy.
std::optional<SecurityPolicy> securityPolicyFromKeyword(std::string_view keyword) noexcept {
    for (const auto& p : kPolicies)
        if (p.keyword == keyword) return p.policy;
    return std::nullopt;
}

// The first row whose URI is equal wins; URIs in the table are distinct, so at most one can match.
std::optional<SecurityPolicy> securityPolicyFromUri(std::string_view uri) noexcept {
    for (const auto& p : kPolicies)
        if (p.uri == uri) return p.policy;
    return std::nullopt;
}

// Matched case-sensitively against the three mode keywords; "sign" finds nothing.
std::optional<UA_MessageSecurityMode> securityModeFromKeyword(std::string_view keyword) noexcept {
    for (const auto& k : kModeKeywords)
        if (k.keyword == keyword) return k.mode;
    return std::nullopt;
}

} // namespace corvane::plugins::opcUaClient
