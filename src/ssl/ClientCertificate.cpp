#include "ssl/ClientCertificate.h"

#include <array>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "connection/SecurityPolicies.h"
#include "ssl/Inspection.h"

namespace corvane::plugins::opcUaClient::ssl {

namespace {

constexpr std::uint32_t kOpcUaKeyUsage =
    KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION | KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT;
static_assert(kOpcUaKeyUsage == 0xF0);

// In the order the client configuration adds the policies.
constexpr std::array kClientPolicies{
    PolicyKeys{&securityPolicyUri::kBasic128Rsa15, false, 1024, 2048},
    PolicyKeys{&securityPolicyUri::kBasic256, false, 1024, 2048},
    PolicyKeys{&securityPolicyUri::kBasic256Sha256, false, 2048, 4096},
    PolicyKeys{&securityPolicyUri::kAes128Sha256RsaOaep, false, 2048, 4096},
    PolicyKeys{&securityPolicyUri::kAes256Sha256RsaPss, true, 2048, 4096},
};

} // namespace

UA_StatusCode vetClientCertificate(X509& certificate, std::string_view applicationUri) noexcept {
    if (!hasUri(certificate, applicationUri)) return UA_STATUSCODE_BADCERTIFICATEURIINVALID;
    const EVP_PKEY* key = X509_get0_pubkey(&certificate);
    if (key == nullptr || keyType(*key) == KeyType::Other)
        return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // Without the extension OpenSSL reports every usage as allowed, as X.509 means it.
    const std::uint32_t usage = X509_get_key_usage(&certificate);
    if ((usage & kOpcUaKeyUsage) != kOpcUaKeyUsage)
        return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    if ((X509_get_extended_key_usage(&certificate) & XKU_SSL_CLIENT) == 0)
        return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    const int selfSigned = X509_self_signed(&certificate, 0);
    if (selfSigned < 0) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (selfSigned == 1 && (usage & KU_KEY_CERT_SIGN) == 0)
        return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode vetClientCertificate(std::span<const unsigned char> chain,
                                   std::string_view applicationUri) noexcept {
    const Certificate certificate = firstCertificate(chain);
    if (!certificate) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    return vetClientCertificate(*certificate, applicationUri);
}

std::vector<std::string_view> offeredPolicies(const EVP_PKEY& key) {
    std::vector<std::string_view> offered;
    for (const auto& policy : kClientPolicies)
        if (policy.accepts(key)) offered.push_back(*policy.policyUri);
    return offered;
}

std::vector<std::string_view> offeredPolicies(std::span<const unsigned char> chain) {
    const Certificate certificate = firstCertificate(chain);
    const EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    if (key == nullptr) return {};
    return offeredPolicies(*key);
}

} // namespace corvane::plugins::opcUaClient::ssl
