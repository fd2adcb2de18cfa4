// Which login policy the password is pinned to, from the endpoints a server lists, without a
// server: the stack's own endpoint choice decides whether the password travels unsecured.

#include <cstdarg>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <open62541/client.h>
#include <open62541/client_config_default.h>

#include "connection/PasswordEncryption.h"
#include "connection/ThrowawayKey.h"

namespace corvane::plugins::opcUaClient {
namespace {

constexpr const char* kNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr const char* kBasic256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";
constexpr const char* kSha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
constexpr const char* kAes256 = "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss";

// Discards the stack's log output so the test output stays readable.
void silentLog(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) noexcept {}

struct ClientDeleter {
    // Lets unique_ptr release the client through the stack's own delete.
    void operator()(UA_Client* client) const noexcept { UA_Client_delete(client); }
};

struct EndpointSpec {
    UA_MessageSecurityMode mode;
    const char* policy;
    UA_Byte level;
    // Each entry becomes one user-name token policy on the endpoint.
    std::vector<const char*> passwordPolicies; // empty entry: the endpoint's own
};

// Owns the endpoint descriptions made from the specs.
class Endpoints {
public:
    // The vector value-initializes one description per spec. Each is then initialized by the stack
    // and given stack-allocated strings and token arrays, which the destructor frees with
    // UA_EndpointDescription_clear.
    explicit Endpoints(const std::vector<EndpointSpec>& specs) : endpoints_(specs.size()) {
        for (std::size_t i = 0; i < specs.size(); ++i) {
            UA_EndpointDescription& endpoint = endpoints_[i];
            UA_EndpointDescription_init(&endpoint);
            endpoint.securityMode = specs[i].mode;
            endpoint.securityPolicyUri = UA_String_fromChars(specs[i].policy);
            endpoint.securityLevel = specs[i].level;
            const auto& tokens = specs[i].passwordPolicies;
            endpoint.userIdentityTokens = static_cast<UA_UserTokenPolicy*>(
                UA_Array_new(tokens.size(), &UA_TYPES[UA_TYPES_USERTOKENPOLICY]));
            endpoint.userIdentityTokensSize = tokens.size();
            for (std::size_t j = 0; j < tokens.size(); ++j) {
                endpoint.userIdentityTokens[j].tokenType = UA_USERTOKENTYPE_USERNAME;
                endpoint.userIdentityTokens[j].securityPolicyUri = UA_String_fromChars(tokens[j]);
            }
        }
    }
    ~Endpoints() {
        for (auto& endpoint : endpoints_) UA_EndpointDescription_clear(&endpoint);
    }
    // The descriptions own stack-allocated memory, so a copy would clear the same memory twice.
    Endpoints(const Endpoints&) = delete;
    Endpoints& operator=(const Endpoints&) = delete;
    // A view that is valid only while this object lives.
    std::span<const UA_EndpointDescription> all() const { return endpoints_; }

private:
    std::vector<UA_EndpointDescription> endpoints_;
};

TEST(PasswordPolicy, PinsTheStrongestEncryptionOfTheUnsecuredEndpointTheStackWouldChoose) {
    // An unsecured endpoint whose password may travel unencrypted (None) or under Basic256Sha256;
    // the test expects the latter to be pinned.
    const EndpointSpec plainFirst{UA_MESSAGESECURITYMODE_NONE, kNone, 0, {kNone, kSha256}};
    // A signed-and-encrypted endpoint with a higher security level, whose token takes the
    // endpoint's own policy.
    const EndpointSpec secured{UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, kSha256, 3, {""}};
    const struct {
        const char* name;
        std::vector<EndpointSpec> endpoints;
        UA_MessageSecurityMode mode; // INVALID: left to the endpoints
        bool userName;
        std::optional<SecurityPolicy> pinned;
    } cases[] = {
        {"plain listed first",
         {plainFirst},
         UA_MESSAGESECURITYMODE_NONE,
         true,
         SecurityPolicy::kBasic256Sha256},
        {"plain only",
         {{UA_MESSAGESECURITYMODE_NONE, kNone, 0, {kNone}}},
         UA_MESSAGESECURITYMODE_NONE,
         true,
         std::nullopt},
        {"the strongest of two",
         {{UA_MESSAGESECURITYMODE_NONE, kNone, 0, {kBasic256, kAes256}}},
         UA_MESSAGESECURITYMODE_NONE,
         true,
         SecurityPolicy::kAes256Sha256RsaPss},
        {"a policy this client does not know",
         {{UA_MESSAGESECURITYMODE_NONE,
           kNone,
           0,
           {kNone, "http://opcfoundation.org/UA/SecurityPolicy#Unknown"}}},
         UA_MESSAGESECURITYMODE_NONE,
         true,
         std::nullopt},
        // The stack takes the secured endpoint, whose channel protects the password; pinning a
        // login policy could only narrow its choice.
        {"a secured endpoint the stack prefers",
         {plainFirst, secured},
         UA_MESSAGESECURITYMODE_INVALID,
         true,
         std::nullopt},
        {"the unsecured endpoint asked for",
         {plainFirst, secured},
         UA_MESSAGESECURITYMODE_NONE,
         true,
         SecurityPolicy::kBasic256Sha256},
        {"anonymous login", {plainFirst}, UA_MESSAGESECURITYMODE_NONE, false, std::nullopt},
    };
    // One certificate and key for all cases; setDefaultEncryption needs them so the client has the
    // encrypting policies to choose from.
    const ThrowawayKey key("urn:corvane:test:client");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client per case, so no configuration carries over from the previous one.
        const std::unique_ptr<UA_Client, ClientDeleter> client(UA_Client_new());
        ASSERT_TRUE(client);
        UA_ClientConfig& config = *UA_Client_getConfig(client.get());
        config.logging->log = &silentLog; // in place: the policies keep the logger's address
        // The byte strings point into the key's storage. The const_cast only fits UA_ByteString's
        // non-const pointer.
        const UA_ByteString certificate{key.certificate().size(),
                                        const_cast<UA_Byte*>(key.certificate().data())};
        const UA_ByteString privateKey{key.privateKey().size(),
                                       const_cast<UA_Byte*>(key.privateKey().data())};
        ASSERT_EQ(UA_ClientConfig_setDefaultEncryption(&config, certificate, privateKey, nullptr, 0,
                                                       nullptr, 0),
                  UA_STATUSCODE_GOOD);
        // INVALID leaves the choice of endpoint to the stack, as the field's comment says.
        config.securityMode = c.mode;
        // Without a user name there is no password to protect; the anonymous case expects nothing
        // pinned.
        if (c.userName) {
            ASSERT_EQ(UA_ClientConfig_setAuthenticationUsername(&config, "operator", "secret"),
                      UA_STATUSCODE_GOOD);
        }
        const Endpoints endpoints(c.endpoints);
        // The result is compared with `pinned`, including the nullopt cases.
        EXPECT_EQ(passwordPolicy(config, endpoints.all()), c.pinned);
    }
}

} // namespace
} // namespace corvane::plugins::opcUaClient
