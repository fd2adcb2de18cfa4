/*
 * Checks the client's own certificate before it is presented: application URI, key type, key
 * usages and the self-signed case, each failure mapped to an OPC UA status. It also matches a DER
 * private key against the chain's first certificate, reporting OpenSSL's reason as an error code.
 * It lists the security policies whose client-key rule accepts the certificate's key. The span
 * overloads parse the first certificate and defer to the X509 versions.
 */
#include "ssl/ClientCertificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "ssl/ErrorCategory.h"
#include "ssl/Inspection.h"
#include "ssl/PemFiles.h"

namespace corvane::plugins::opcUaClient::ssl {

UA_StatusCode vetClientCertificate(X509& certificate, std::string_view applicationUri) noexcept {
    if (!hasUri(certificate, applicationUri)) return UA_STATUSCODE_BADCERTIFICATEURIINVALID;
    const EVP_PKEY* key = X509_get0_pubkey(&certificate);
    if (key == nullptr || keyType(*key) == KeyType::Other)
        return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // Without the extension OpenSSL reports every usage as allowed, as X.509 means it.
    const std::uint32_t usage = X509_get_key_usage(&certificate);
    // Every bit of kApplicationKeyUsage must be set; one missing bit rejects the certificate.
    if ((usage & kApplicationKeyUsage) != kApplicationKeyUsage)
        return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    if ((X509_get_extended_key_usage(&certificate) & XKU_SSL_CLIENT) == 0)
        return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    // A negative result means the check itself failed; only self-signed certificates must also
    // allow keyCertSign.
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

std::error_code checkKeyPair(std::span<const unsigned char> chain,
                             std::span<const unsigned char> privateKey) {
    // Clears stale errors, so that the peek after a failed match sees only errors from this check.
    ERR_clear_error();
    const Certificate certificate = firstCertificate(chain);
    if (!certificate) return makeErrorCode(ERR_PACK(ERR_LIB_X509, 0, X509_R_NO_CERTIFICATE_FOUND));
    const unsigned char* p = privateKey.data();
    const Key key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(privateKey.size())));
    // Bytes that do not parse as a key report unreadableKeyError, and OpenSSL's queued reasons are
    // dropped.
    if (!key) {
        ERR_clear_error();
        return unreadableKeyError();
    }
    if (X509_check_private_key(certificate.get(), key.get()) == 1) return {};
    // The last error is the certificate's point of view ("key type mismatch"), the first the
    // key library's ("different key types").
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    // With nothing queued, a failed match is reported as a key values mismatch.
    return makeErrorCode(e != 0 ? e : ERR_PACK(ERR_LIB_X509, 0, X509_R_KEY_VALUES_MISMATCH));
}

std::vector<SecurityPolicy> offeredPolicies(const EVP_PKEY& key) {
    std::vector<SecurityPolicy> offered;
    // Policies without a constructor are skipped; the result keeps the order of
    // securityPolicies().
    for (const auto& info : securityPolicies())
        if (info.construct != nullptr && info.clientKeys.accepts(key))
            offered.push_back(info.policy);
    return offered;
}

std::vector<SecurityPolicy> offeredPolicies(std::span<const unsigned char> chain) {
    const Certificate certificate = firstCertificate(chain);
    const EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    // A chain that does not parse, or a certificate without a readable public key, offers nothing.
    if (key == nullptr) return {};
    return offeredPolicies(*key);
}

} // namespace corvane::plugins::opcUaClient::ssl
