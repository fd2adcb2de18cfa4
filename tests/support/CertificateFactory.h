#pragma once

// Certificates and keys made with OpenSSL while the tests run: RSA of any size, RSA-PSS and EC
// keys, self-signed or issued by a test authority, with the validity, key usages and subject
// alternative names a case needs. Files go to a temporary directory that lives as long as the
// factory.

#include <chrono>
#include <compare>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

namespace corvane::testing {

struct KeySpec {
    enum class Type { Rsa, RsaPss, Ec, Ed25519 };
    Type type = Type::Rsa;
    int bits = 2048; // EC: 256 (P-256) or 384 (P-384); Ed25519: ignored
    // Tells apart keys of the same kind, e.g. an authority's from its subject's.
    int instance = 0;

    auto operator<=>(const KeySpec&) const = default;
};

inline constexpr KeySpec rsaKey(int bits, int instance = 0) {
    return {KeySpec::Type::Rsa, bits, instance};
}
inline constexpr KeySpec rsaPssKey(int bits) { return {KeySpec::Type::RsaPss, bits}; }
inline constexpr KeySpec ecKey(int bits = 256) { return {KeySpec::Type::Ec, bits}; }
inline constexpr KeySpec ed25519Key() { return {KeySpec::Type::Ed25519, 256}; }

// The usages an OPC UA application certificate carries when it signs itself.
inline constexpr std::string_view kApplicationKeyUsage =
    "digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign";

struct CertificateSpec {
    std::string commonName = "Corvane test";
    KeySpec key;
    // OpenSSL's notation: "URI:urn:…", "DNS:localhost", "IP:127.0.0.1".
    std::vector<std::string> subjectAltNames;
    bool basicConstraints = true; // false: no basic-constraints extension at all
    bool ca = false;
    std::string keyUsage{kApplicationKeyUsage};             // empty: no key-usage extension
    std::string extendedKeyUsage = "serverAuth,clientAuth"; // empty: no extension
    // Validity relative to the time the certificate is made.
    std::chrono::seconds notBefore = std::chrono::hours(-1);
    std::chrono::seconds notAfter = std::chrono::hours(24);
};

// An OPC UA application's certificate: the URI, localhost and 127.0.0.1 as alternative names.
CertificateSpec applicationSpec(std::string applicationUri, KeySpec key = rsaKey(2048));

// A certificate authority (root or intermediate) with a key of its own.
CertificateSpec authoritySpec(std::string commonName, int keyInstance = 1);

struct Issued {
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> key;
};

enum class KeyFormat { Pkcs8, Traditional, EncryptedPkcs8, EncryptedTraditional };

// A certificate revocation list, relative to the time it is made.
struct CrlSpec {
    std::vector<const Issued*> revoked;
    std::chrono::seconds lastUpdate = std::chrono::hours(-1);
    std::chrono::seconds nextUpdate = std::chrono::hours(24);
};

class CertificateFactory {
public:
    CertificateFactory();
    ~CertificateFactory();
    CertificateFactory(const CertificateFactory&) = delete;
    CertificateFactory& operator=(const CertificateFactory&) = delete;

    const std::filesystem::path& directory() const noexcept { return directory_; }

    // Signed by `issuer`, or by itself without one.
    Issued make(const CertificateSpec& wanted, const Issued* issuer = nullptr) const;
    // Signed by `issuer`.
    static std::shared_ptr<X509_CRL> revocationList(const Issued& issuer, const CrlSpec& wanted);

    // A key of that type and size. Keys take long to generate, so each kind is made once per
    // process and shared.
    static std::shared_ptr<EVP_PKEY> key(const KeySpec& wanted);

    // Files in the factory's directory, made with the folders in their name; each returns the
    // full path.
    std::filesystem::path
    writeCertificates(std::string_view name,
                      std::initializer_list<const Issued*> certificates) const;
    std::filesystem::path writeKey(std::string_view name, EVP_PKEY& key,
                                   KeyFormat format = KeyFormat::Pkcs8) const;
    std::filesystem::path writeText(std::string_view name, std::string_view text) const;

    static std::string pem(X509& certificate);
    static std::string pem(X509_CRL& list);
    static std::vector<unsigned char> der(X509_CRL& list);
    static std::string pem(EVP_PKEY& key, KeyFormat format = KeyFormat::Pkcs8);
    // DER encodings, concatenated in the given order.
    static std::vector<unsigned char> der(std::initializer_list<const Issued*> certificates);

    // Pass phrase of the encrypted key formats.
    static constexpr std::string_view kPassPhrase = "secret";

private:
    std::filesystem::path directory_;
};

} // namespace corvane::testing
