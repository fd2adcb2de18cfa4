/*
 * Answers the questions the certificate checks ask of keys and certificates: which family a key
 * belongs to, whether a policy's size bounds admit it, how to name it in a message, how to take
 * the first certificate from DER bytes or a list, and whether a subject alternative name URI
 * matches. The functions keep no state, and keyType is the one classifier the others build on, so
 * an RSA-PSS key never counts as plain RSA.
 */
#include "ssl/Inspection.h"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

namespace corvane::plugins::opcUaClient::ssl {

KeyType keyType(const EVP_PKEY& key) noexcept {
    // RSA-PSS keys are a type of their own; "RSA" matches plain RSA keys only.
    if (EVP_PKEY_is_a(&key, "RSA")) return KeyType::Rsa;
    if (EVP_PKEY_is_a(&key, "RSA-PSS")) return KeyType::RsaPss;
    if (EVP_PKEY_is_a(&key, "EC")) return KeyType::Ec;
    return KeyType::Other;
}

// Ties the header's numeric constant to OpenSSL's named key-usage bits, so the build fails if the
// two differ.
static_assert(kApplicationKeyUsage == (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION |
                                       KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT));

// Example with bounds 2048 to 4096: a 2048-bit or 4096-bit RSA key passes and a 1024-bit one
// fails, while an RSA-PSS or EC key fails at any size because the type check comes first.
bool KeyRule::accepts(const EVP_PKEY& key) const noexcept {
    if (keyType(key) != KeyType::Rsa) return false;
    const int bits = EVP_PKEY_get_bits(&key);
    return bits >= minBits && bits <= maxBits;
}

std::string KeyRule::describe() const {
    return fmt::format("RSA keys of {} to {} bits", minBits, maxBits);
}

// Only keys of an unknown family fall through the switch to OpenSSL's type name, and a null name
// becomes "unknown".
std::string describeKey(const EVP_PKEY& key) {
    switch (keyType(key)) {
    case KeyType::Rsa: return fmt::format("a {}-bit RSA key", EVP_PKEY_get_bits(&key));
    case KeyType::RsaPss: return "an RSA-PSS key";
    case KeyType::Ec: return "an EC key";
    case KeyType::Other: break;
    }
    const char* name = EVP_PKEY_get0_type_name(&key);
    return fmt::format("a key of type {}", name != nullptr ? name : "unknown");
}

// Only the first encoding is parsed and any bytes after it are ignored; a failed parse gives an
// empty certificate.
Certificate firstCertificate(std::span<const unsigned char> der) noexcept {
    // A failed parse leaves nothing behind in the thread's error queue.
    ERR_set_mark();
    const unsigned char* p = der.data();
    Certificate certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ERR_pop_to_mark();
    return certificate;
}

Certificate firstCertificate(stack_st_X509& list) noexcept {
    X509* first = sk_X509_num(&list) > 0 ? sk_X509_value(&list, 0) : nullptr;
    return first != nullptr ? share(*first) : nullptr;
}

// Returns false when the certificate has no subject alternative name extension or it does not
// decode; DNS, IP and other entries are skipped.
bool hasUri(X509& certificate, std::string_view uri) noexcept {
    const auto names = std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)>(
        static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(&certificate, NID_subject_alt_name, nullptr, nullptr)),
        &GENERAL_NAMES_free);
    if (!names) return false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_URI) continue;
        const ASN1_IA5STRING* entry = name->d.uniformResourceIdentifier;
        const auto* data = ASN1_STRING_get0_data(entry);
        const auto length = static_cast<std::size_t>(ASN1_STRING_length(entry));
        // Lengths are compared first, so "urn:a" never matches "urn:ab", and no NUL terminator is
        // relied on.
        if (length == uri.size() && std::equal(uri.begin(), uri.end(), data)) return true;
    }
    return false;
}

} // namespace corvane::plugins::opcUaClient::ssl
