/*
 * Decides whether a server's certificate chain may be used for a secure channel, and answers with
 * an OPC UA status code. verifyServerCertificate parses the DER chain and sets up an OpenSSL
 * verification context with the trust store (or an empty one), the expected host or a pinned
 * certificate, and onCertificate as its callback. For each certificate OpenSSL verifies,
 * onCertificate applies the client's own rules and records a failing verdict in the shared
 * Verification object. The recorded verdict, or OpenSSL's error mapped by statusFromVerifyError,
 * becomes the result, and OpenSSL errors raised during the call are dropped on return.
 */
#include "ssl/ServerVerification.h"

#include <array>
#include <cstring>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "ssl/SecurityPolicies.h"
#include "ssl/Inspection.h"

namespace corvane::plugins::opcUaClient::ssl {

namespace {

// Reached through the context's app data, so the callback sees the trust settings and the endpoint
// and can report back; it lives on verifyServerCertificate's stack while verification runs.
struct Verification {
    const ServerTrust& trust;
    const SelectedEndpoint& endpoint;
    // The verdict of the client's own rules on the certificate that failed them.
    UA_StatusCode status = UA_STATUSCODE_BADINTERNALERROR;
};

// RSA and RSA-PSS keys need all four application usages, EC keys only digitalSignature. Example:
// an RSA certificate with only digitalSignature and keyEncipherment fails, because two needed bits
// are unset.
UA_StatusCode checkKeyUsage(X509& certificate, const EVP_PKEY& key) noexcept {
    // Without the extension OpenSSL reports every usage as allowed, as X.509 means it; OPC UA
    // requires the extension.
    if ((X509_get_extension_flags(&certificate) & EXFLAG_KUSAGE) == 0)
        return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    std::uint32_t needed = 0;
    switch (keyType(key)) {
    case KeyType::Rsa:
    case KeyType::RsaPss: needed = kApplicationKeyUsage; break;
    case KeyType::Ec: needed = KU_DIGITAL_SIGNATURE; break;
    case KeyType::Other: return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    }
    if ((X509_get_key_usage(&certificate) & needed) != needed)
        return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    return UA_STATUSCODE_GOOD;
}

// Example: the Basic256Sha256 URI with a 1024-bit RSA server key gives BADSECURITYCHECKSFAILED,
// because that policy's server rule starts at 2048 bits.
UA_StatusCode checkPolicy(const EVP_PKEY& key, std::string_view policyUri) noexcept {
    // The channel's policy could not be read, or is none the client configures: the key cannot
    // be judged, and passing it would skip the check.
    const auto policy = securityPolicyFromUri(policyUri);
    if (!policy) return UA_STATUSCODE_BADINTERNALERROR;
    // Returns before the rule is applied, because None's rule of 0 to 0 bits would reject every
    // key.
    if (*policy == SecurityPolicy::kNone) return UA_STATUSCODE_GOOD;
    return describe(*policy).serverKeys.accepts(key) ? UA_STATUSCODE_GOOD
                                                     : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

// The checks run in a fixed order: not a CA, equal to the pin if one is set, has a public key,
// names the endpoint's application URI, has the needed key usages and the serverAuth extended
// usage, and may sign certificates if self-signed. The key is judged against the policy last. The
// first failing check decides the status.
UA_StatusCode checkServerCertificate(X509& certificate, const Verification& v) noexcept {
    if ((X509_get_extension_flags(&certificate) & EXFLAG_CA) != 0)
        return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    // A nonzero X509_cmp means a different certificate, so with a pin any other leaf is refused
    // even when it chains to a trusted issuer.
    if (v.trust.pinnedCertificate != nullptr && X509_cmp(&certificate, v.trust.pinnedCertificate))
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    const EVP_PKEY* key = X509_get0_pubkey(&certificate);
    if (key == nullptr) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (!hasUri(certificate, v.endpoint.serverApplicationUri))
        return UA_STATUSCODE_BADCERTIFICATEURIINVALID;
    if (const UA_StatusCode usage = checkKeyUsage(certificate, *key); usage != UA_STATUSCODE_GOOD)
        return usage;
    if ((X509_get_extension_flags(&certificate) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(&certificate) & XKU_SSL_SERVER) == 0)
        return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    // A negative result means OpenSSL could not decide, and this is treated as an invalid
    // certificate rather than as not self-signed.
    const int selfSigned = X509_self_signed(&certificate, 0);
    if (selfSigned < 0) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (selfSigned == 1 && (X509_get_key_usage(&certificate) & KU_KEY_CERT_SIGN) == 0)
        return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    return checkPolicy(*key, v.endpoint.securityPolicyUri);
}

// depth is 0 for the server's own certificate and grows toward the anchor. Each certificate must
// carry basic constraints, issuers must be CAs, and only the leaf gets the server checks.
UA_StatusCode checkCertificate(X509& certificate, int depth, const Verification& v) noexcept {
    const std::uint32_t flags = X509_get_extension_flags(&certificate);
    if ((flags & EXFLAG_BCONS) == 0)
        return depth == 0 ? UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED
                          : UA_STATUSCODE_BADCERTIFICATEISSUERUSENOTALLOWED;
    if (depth > 0)
        return (flags & EXFLAG_CA) != 0 ? UA_STATUSCODE_GOOD
                                        : UA_STATUSCODE_BADCERTIFICATEISSUERUSENOTALLOWED;
    return checkServerCertificate(certificate, v);
}

// OpenSSL calls this for every error it finds, and once per certificate of a chain that it
// verified, from the trust anchor down to the server's own certificate.
int onCertificate(int ok, X509_STORE_CTX* context) noexcept {
    auto* v = static_cast<Verification*>(X509_STORE_CTX_get_app_data(context));
    // Without app data, the context was not set up by verifyServerCertificate, and OpenSSL's own
    // verdict stands.
    if (v == nullptr) return ok;
    // An error OpenSSL found is left to statusFromVerifyError; the recorded status is not used for
    // it.
    if (ok == 0) return 0;
    X509* certificate = X509_STORE_CTX_get_current_cert(context);
    v->status = certificate == nullptr
                    ? UA_STATUSCODE_BADINTERNALERROR
                    : checkCertificate(*certificate, X509_STORE_CTX_get_error_depth(context), *v);
    if (v->status == UA_STATUSCODE_GOOD) return 1;
    // This code tells verifyServerCertificate to return the recorded status instead of mapping the
    // error.
    X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// As TLS clients do, an address is matched against the IP entries of the subject alternative
// names and anything else against the DNS entries; the subject's common name never counts.
bool expectHost(X509_STORE_CTX& context, std::string_view host) noexcept {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(&context);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    std::string_view address = host;
    // The brackets of an IPv6 literal such as "[::1]" are removed before it is tried as an
    // address; the DNS fallback gets the host unchanged.
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    // The buffer is zero-filled and only takes shorter text, so it stays NUL-terminated for
    // set1_ip_asc; longer text cannot be an address and goes straight to the DNS path.
    std::array<char, 64> text{};
    if (address.size() < text.size()) {
        std::memcpy(text.data(), address.data(), address.size());
        if (X509_VERIFY_PARAM_set1_ip_asc(param, text.data()) == 1) return true;
    }
    return X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) == 1;
}

// Errors raised while verifying belong to this call; those queued before it stay.
class ErrorQueueMark {
public:
    ErrorQueueMark() noexcept { ERR_set_mark(); }
    ~ErrorQueueMark() { ERR_pop_to_mark(); }
    ErrorQueueMark(const ErrorQueueMark&) = delete;
    ErrorQueueMark& operator=(const ErrorQueueMark&) = delete;
};

} // namespace

UA_StatusCode verifyServerCertificate(std::span<const unsigned char> chain,
                                      const ServerTrust& trust,
                                      const SelectedEndpoint& endpoint) noexcept {
    const ErrorQueueMark mark;
    const CertificateList certificates(sk_X509_new_null());
    if (!certificates) return UA_STATUSCODE_BADINTERNALERROR;
    const unsigned char* p = chain.data();
    const unsigned char* const end = p + chain.size();
    while (p < end) {
        Certificate certificate(d2i_X509(nullptr, &p, end - p));
        if (!certificate) return UA_STATUSCODE_BADCERTIFICATEINVALID;
        if (sk_X509_push(certificates.get(), certificate.get()) == 0)
            return UA_STATUSCODE_BADINTERNALERROR;
        certificate.release();
    }
    // Nothing to verify is no certificate either.
    if (sk_X509_num(certificates.get()) == 0) return UA_STATUSCODE_BADCERTIFICATEINVALID;

    // Without a trust store an empty one is used, so no issuer is trusted through it.
    CertificateStore emptyStore;
    X509_STORE* store = trust.store;
    if (store == nullptr) {
        emptyStore.reset(X509_STORE_new());
        store = emptyStore.get();
        if (store == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    }
    const StoreContext context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store, nullptr, certificates.get()) != 1)
        return UA_STATUSCODE_BADINTERNALERROR;
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CHECK_SS_SIGNATURE);
    // The host name is checked only when there is no pin; with a pin, the leaf is compared with
    // the pinned certificate in checkServerCertificate instead.
    if (trust.pinnedCertificate == nullptr) {
        // OpenSSL takes an empty name as "no check".
        if (trust.hostName.empty()) return UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID;
        if (!expectHost(*context, trust.hostName)) return UA_STATUSCODE_BADINTERNALERROR;
    } else if (X509_cmp(sk_X509_value(certificates.get(), 0), trust.pinnedCertificate) == 0) {
        // The pinned certificate is trusted as itself; its issuers need not be in the file. Any
        // other certificate still needs a whole chain.
        X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
    }

    Verification verification{trust, endpoint};
    if (X509_STORE_CTX_set_app_data(context.get(), &verification) != 1)
        return UA_STATUSCODE_BADINTERNALERROR;
    X509_STORE_CTX_set_verify_cb(context.get(), onCertificate);
    // Returns 1 when the chain and each callback check passed, 0 when verification failed, and a
    // negative value when it could not run.
    const int result = X509_STORE_CTX_verify(context.get());
    if (result == 1) return UA_STATUSCODE_GOOD;
    if (result < 0) return UA_STATUSCODE_BADINTERNALERROR;
    const int error = X509_STORE_CTX_get_error(context.get());
    if (error == X509_V_ERR_APPLICATION_VERIFICATION) return verification.status;
    return statusFromVerifyError(error);
}

// Sorts OpenSSL's verify errors into OPC UA classes: a missing issuer becomes untrusted, bad dates
// on certificates or lists become time-invalid, and name mismatches become host-invalid. Any code
// not listed becomes an invalid certificate.
UA_StatusCode statusFromVerifyError(int verifyError) noexcept {
    switch (verifyError) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: return UA_STATUSCODE_BADCERTIFICATEUNTRUSTED;
    case X509_V_ERR_UNABLE_TO_GET_CRL: return UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_REJECTED: return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD: return UA_STATUSCODE_BADCERTIFICATETIMEINVALID;
    case X509_V_ERR_CERT_REVOKED: return UA_STATUSCODE_BADCERTIFICATEREVOKED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID;
    // verifyServerCertificate returns the recorded status for this code before it maps errors, so
    // this case applies only to direct calls.
    case X509_V_ERR_APPLICATION_VERIFICATION: return UA_STATUSCODE_BADINTERNALERROR;
    default: return UA_STATUSCODE_BADCERTIFICATEINVALID;
    }
}

} // namespace corvane::plugins::opcUaClient::ssl
