/*
 * Maps configuration keywords to security policy URIs and message security modes through two
 * constant tables. Each lookup is a linear, case-sensitive exact match that yields nothing for an
 * unknown keyword. Policy lookups return a pointer to a namespace-scope URI constant.
 */
#include "connection/SecurityPolicies.h"

#include <array>

namespace corvane::plugins::opcUaClient {

namespace securityPolicyUri {
constexpr std::string_view kNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr std::string_view kBasic256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";
constexpr std::string_view kBasic256Sha256 =
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
constexpr std::string_view kBasic128Rsa15 =
    "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15";
constexpr std::string_view kAes128Sha256RsaOaep =
    "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep";
constexpr std::string_view kAes256Sha256RsaPss =
    "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss";
} // namespace securityPolicyUri

namespace {

// uri points at one of the securityPolicyUri constants, which have static storage, so returned
// pointers stay valid for the whole program.
struct PolicyKeyword {
    std::string_view keyword;
    const std::string_view* uri;
};

// Basic128Rsa15 is selected by the keyword "Basic128Sha15"; the policy's own name is no keyword.
constexpr std::array kPolicyKeywords{
    PolicyKeyword{"None", &securityPolicyUri::kNone},
    PolicyKeyword{"Basic256", &securityPolicyUri::kBasic256},
    PolicyKeyword{"Basic256Sha256", &securityPolicyUri::kBasic256Sha256},
    PolicyKeyword{"Basic128Sha15", &securityPolicyUri::kBasic128Rsa15},
    PolicyKeyword{"Aes128_Sha256_RsaOaep", &securityPolicyUri::kAes128Sha256RsaOaep},
    PolicyKeyword{"Aes256_Sha256_RsaPss", &securityPolicyUri::kAes256Sha256RsaPss},
};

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

// An unknown or differently cased keyword, such as "basic256", gives null.
const std::string_view* securityPolicyFromKeyword(std::string_view keyword) noexcept {
    for (const auto& k : kPolicyKeywords)
        if (k.keyword == keyword) return k.uri;
    return nullptr;
}

// Unknown keywords give no value; "Invalid" is not among the keywords, so it is never returned.
std::optional<UA_MessageSecurityMode> securityModeFromKeyword(std::string_view keyword) noexcept {
    for (const auto& k : kModeKeywords)
        if (k.keyword == keyword) return k.mode;
    return std::nullopt;
}

} // namespace corvane::plugins::opcUaClient
