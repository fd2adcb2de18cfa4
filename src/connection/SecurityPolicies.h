#pragma once

#include <optional>
#include <string_view>

#include <open62541/types.h>

namespace corvane::plugins::opcUaClient {

// The security-policy URIs the client knows. Each exists once: a connection refers to one of
// these objects, so its settings name a policy without copying it. The viewed texts are string
// literals and therefore NUL-terminated, as the stack's C functions need.
namespace securityPolicyUri {
extern const std::string_view kNone;
extern const std::string_view kBasic256;
extern const std::string_view kBasic256Sha256;
extern const std::string_view kBasic128Rsa15;
extern const std::string_view kAes128Sha256RsaOaep;
extern const std::string_view kAes256Sha256RsaPss;
} // namespace securityPolicyUri

// The policy that a model keyword selects ("None", "Basic256", "Basic256Sha256",
// "Basic128Sha15", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"; matched exactly), or null.
const std::string_view* securityPolicyFromKeyword(std::string_view keyword) noexcept;

// The message security mode that a model keyword selects ("None", "Sign", "SignAndEncrypt";
// matched exactly), or nothing.
std::optional<UA_MessageSecurityMode> securityModeFromKeyword(std::string_view keyword) noexcept;

} // namespace corvane::plugins::opcUaClient
