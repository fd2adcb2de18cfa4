// The one description of the security policies: keywords, URIs, and the stack's constructors.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>
#include <open62541/plugin/securitypolicy.h>

#include "CertificateFactory.h"
#include "ssl/SecurityPolicies.h"

namespace corvane::plugins::opcUaClient {
namespace {

TEST(SecurityKeywords, PoliciesMapToTheirUris) {
    const struct {
        const char* keyword;
        std::optional<SecurityPolicy> policy;
        const char* uri;
    } cases[] = {
        {"None", SecurityPolicy::kNone, "http://opcfoundation.org/UA/SecurityPolicy#None"},
        {"Basic256", SecurityPolicy::kBasic256,
         "http://opcfoundation.org/UA/SecurityPolicy#Basic256"},
        {"Basic256Sha256", SecurityPolicy::kBasic256Sha256,
         "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"},
        {"Basic128Sha15", SecurityPolicy::kBasic128Rsa15,
         "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15"},
        {"Aes128_Sha256_RsaOaep", SecurityPolicy::kAes128Sha256RsaOaep,
         "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep"},
        {"Aes256_Sha256_RsaPss", SecurityPolicy::kAes256Sha256RsaPss,
         "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss"},
        {"Basic128Rsa15", std::nullopt, nullptr},
        {"none", std::nullopt, nullptr},
        {"Basic256 ", std::nullopt, nullptr},
        {"", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        const auto policy = securityPolicyFromKeyword(c.keyword);
        EXPECT_EQ(policy, c.policy);
        if (!policy) continue;
        const SecurityPolicyInfo& info = describe(*policy);
        EXPECT_EQ(info.policy, *policy);
        EXPECT_EQ(info.keyword, c.keyword);
        EXPECT_EQ(info.uri, c.uri);
        EXPECT_EQ(info.uri.data()[info.uri.size()], '\0') << "the stack takes it as a C string";
        EXPECT_EQ(securityPolicyFromUri(c.uri), policy);
    }
    EXPECT_EQ(securityPolicyFromUri(""), std::nullopt);
}

TEST(SecurityKeywords, ModesMapToTheStacksModes) {
    EXPECT_EQ(securityModeFromKeyword("None"), UA_MESSAGESECURITYMODE_NONE);
    EXPECT_EQ(securityModeFromKeyword("Sign"), UA_MESSAGESECURITYMODE_SIGN);
    EXPECT_EQ(securityModeFromKeyword("SignAndEncrypt"), UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);
    for (const char* rejected : {"sign", "NONE", "SignEncrypt", ""})
        EXPECT_FALSE(securityModeFromKeyword(rejected)) << rejected;
}

// A row that pairs a URI with another policy's constructor would offer the server one policy
// and speak another.
TEST(SecurityPolicies, EachConstructorMakesThePolicyOfItsRow) {
    testing::CertificateFactory factory;
    const testing::Issued client = factory.make(testing::applicationSpec("urn:corvane:test"));
    const std::vector<unsigned char> certificate = testing::CertificateFactory::der({&client});
    unsigned char* key = nullptr;
    const int keyLength = i2d_PrivateKey(client.key.get(), &key);
    ASSERT_GT(keyLength, 0);
    const std::unique_ptr<unsigned char, void (*)(void*)> ownedKey(
        key, [](void* p) { OPENSSL_free(p); });
    for (const SecurityPolicyInfo& info : securityPolicies()) {
        SCOPED_TRACE(info.keyword);
        if (info.policy == SecurityPolicy::kNone) {
            EXPECT_EQ(info.construct, nullptr) << "the stack's configuration has None already";
            continue;
        }
        ASSERT_NE(info.construct, nullptr);
        UA_SecurityPolicy policy{};
        ASSERT_EQ(info.construct(&policy,
                                 {certificate.size(), const_cast<UA_Byte*>(certificate.data())},
                                 {static_cast<std::size_t>(keyLength), key}, nullptr),
                  UA_STATUSCODE_GOOD);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(policy.policyUri.data),
                                   policy.policyUri.length),
                  info.uri);
        policy.clear(&policy);
    }
}

} // namespace
} // namespace corvane::plugins::opcUaClient
