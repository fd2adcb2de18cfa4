/*
 * Generates test keys, certificates, revocation lists and their PEM/DER encodings with OpenSSL,
 * and writes them into a private temporary directory. Keys come from a process-wide cache keyed by
 * KeySpec, so repeated specs share one key. make builds an X.509 v3 certificate from a
 * CertificateSpec, signed either by itself or by an issuer returned earlier from make.
 * revocationList signs a CRL with such an issuer. The write methods encode with pem and store
 * under the factory's directory, which the destructor deletes.
 */
#include "CertificateFactory.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvane::testing {

namespace {

// Takes the earliest queued OpenSSL error for the message, then clears the queue so a later
// failure does not report a stale error.
[[noreturn]] void fail(std::string_view what) {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    ERR_error_string_n(e, text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
}

// Pointer form: OpenSSL constructors signal failure with nullptr.
template <class T>
T* check(T* p, std::string_view what) {
    if (p == nullptr) fail(what);
    return p;
}

// Integer form: these OpenSSL setters return 1 on success and anything else on failure.
void check(int result, std::string_view what) {
    if (result != 1) fail(what);
}

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free_all)>;

BioPtr memoryBio() { return {check(BIO_new(BIO_s_mem()), "BIO_new"), &BIO_free_all}; }

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied before the BIO is
// freed.
std::string contents(BIO& bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(&bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// The value uses OpenSSL's config syntax and is itself the error message if parsing fails.
// X509_add_ext stores a copy, so the parsed extension is freed whether or not adding succeeded.
void addExtension(X509& certificate, X509V3_CTX& context, int nid, const std::string& value) {
    X509_EXTENSION* extension =
        check(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()), value);
    const int added = X509_add_ext(&certificate, extension, -1);
    X509_EXTENSION_free(extension);
    check(added, "X509_add_ext");
}

// For example, {"URI:a", "DNS:b"} becomes "URI:a,DNS:b", and an empty list gives "".
std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : ",") + part;
    return joined;
}

// EVP_PKEY_Q_keygen knows no RSA-PSS in OpenSSL 3.0.
EVP_PKEY* generateRsaPss(int bits) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        check(EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr), "RSA-PSS"),
        &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0 ||
        EVP_PKEY_generate(context.get(), &key) <= 0)
        fail("RSA-PSS key");
    return key;
}

} // namespace

// Every field not set here keeps CertificateSpec's defaults.
CertificateSpec applicationSpec(std::string applicationUri, KeySpec key) {
    CertificateSpec wanted;
    wanted.commonName = "Corvane test application";
    wanted.key = key;
    wanted.subjectAltNames = {"URI:" + applicationUri, "DNS:localhost", "IP:127.0.0.1"};
    return wanted;
}

// keyInstance defaults to 1 so the authority's key differs from the rsaKey(2048) instance 0 used
// by applicationSpec. An empty extended key usage leaves out that extension. Validity runs from a
// day back to a year ahead.
CertificateSpec authoritySpec(std::string commonName, int keyInstance) {
    CertificateSpec wanted;
    wanted.commonName = std::move(commonName);
    wanted.key = rsaKey(2048, keyInstance);
    wanted.ca = true;
    wanted.keyUsage = "keyCertSign,cRLSign";
    wanted.extendedKeyUsage.clear();
    wanted.notBefore = std::chrono::hours(-24);
    wanted.notAfter = std::chrono::hours(24 * 365);
    return wanted;
}

// mkdtemp replaces the XXXXXX in place and creates a uniquely named directory.
CertificateFactory::CertificateFactory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-certs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    directory_ = pattern;
}

// Errors are ignored so the destructor never throws.
CertificateFactory::~CertificateFactory() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

// The cache is static, so every factory in the process shares it. The lock is held during
// generation, so concurrent callers wait for one key instead of each making their own.
std::shared_ptr<EVP_PKEY> CertificateFactory::key(const KeySpec& wanted) {
    static std::mutex mutex;
    static std::map<KeySpec, std::shared_ptr<EVP_PKEY>> keys;
    const std::lock_guard lock(mutex);
    // operator[] inserts an empty pointer. If generation throws, that entry stays empty, and the
    // next call for the same spec tries again.
    auto& key = keys[wanted];
    if (key) return key;
    // For RSA, EVP_PKEY_Q_keygen reads the size as a variadic size_t, hence the conversion.
    const auto bits = static_cast<std::size_t>(wanted.bits);
    EVP_PKEY* made = nullptr;
    switch (wanted.type) {
    case KeySpec::Type::Rsa: made = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits); break;
    case KeySpec::Type::RsaPss: made = generateRsaPss(wanted.bits); break;
    case KeySpec::Type::Ec:
        // Any bit count other than 384 yields P-256.
        made = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", wanted.bits == 384 ? "P-384" : "P-256");
        break;
    case KeySpec::Type::Ed25519: made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); break;
    }
    key.reset(check(made, "EVP_PKEY_Q_keygen"), &EVP_PKEY_free);
    return key;
}

Issued CertificateFactory::make(const CertificateSpec& wanted, const Issued* issuer) const {
    // Shared by every factory, so each certificate made in the process gets its own serial number,
    // counting up from 1.
    static std::atomic<long> serial{1};
    Issued made{std::shared_ptr<X509>(check(X509_new(), "X509_new"), &X509_free), key(wanted.key)};
    X509& certificate = *made.certificate;
    check(X509_set_version(&certificate, X509_VERSION_3), "X509_set_version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(&certificate), serial++), "serial");
    // Offsets are seconds from now. The default notBefore of minus one hour absorbs small clock
    // differences.
    check(X509_gmtime_adj(X509_getm_notBefore(&certificate), wanted.notBefore.count()),
          "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(&certificate), wanted.notAfter.count()), "notAfter");
    X509_NAME* name = X509_get_subject_name(&certificate);
    // A length of -1 makes OpenSSL measure the string up to its terminator.
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>("Corvane tests"), -1,
                                     -1, 0),
          "O");
    check(X509_NAME_add_entry_by_txt(
              name, "CN", MBSTRING_UTF8,
              reinterpret_cast<const unsigned char*>(wanted.commonName.c_str()), -1, -1, 0),
          "CN");
    // Without an issuer, the certificate is its own issuer and is signed with its own key.
    X509* issuerCertificate = issuer != nullptr ? issuer->certificate.get() : &certificate;
    EVP_PKEY* signingKey = issuer != nullptr ? issuer->key.get() : made.key.get();
    check(X509_set_issuer_name(&certificate, X509_get_subject_name(issuerCertificate)),
          "X509_set_issuer_name");
    // The public key must be set before the extensions, because the subject key identifier "hash"
    // is computed from it.
    check(X509_set_pubkey(&certificate, made.key.get()), "X509_set_pubkey");

    X509V3_CTX context;
    // The context supplies the issuer and subject certificates the key-identifier extensions read
    // from.
    X509V3_set_ctx(&context, issuerCertificate, &certificate, nullptr, nullptr, 0);
    if (wanted.basicConstraints)
        addExtension(certificate, context, NID_basic_constraints,
                     wanted.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (!wanted.keyUsage.empty())
        addExtension(certificate, context, NID_key_usage, "critical," + wanted.keyUsage);
    if (!wanted.extendedKeyUsage.empty())
        addExtension(certificate, context, NID_ext_key_usage, wanted.extendedKeyUsage);
    if (!wanted.subjectAltNames.empty())
        addExtension(certificate, context, NID_subject_alt_name, join(wanted.subjectAltNames));
    addExtension(certificate, context, NID_subject_key_identifier, "hash");
    // This extension copies the issuer's subject key identifier, which every certificate from make
    // carries.
    if (issuer != nullptr)
        addExtension(certificate, context, NID_authority_key_identifier, "keyid:always");

    // RSA-PSS keys pick PSS padding by themselves; Ed25519 signs without a separate digest.
    const EVP_MD* digest = EVP_PKEY_is_a(signingKey, "ED25519") ? nullptr : EVP_sha256();
    // X509_sign returns the signature length, so success is any positive value rather than 1.
    if (X509_sign(&certificate, signingKey, digest) <= 0) fail("X509_sign");
    return made;
}

std::shared_ptr<X509_CRL> CertificateFactory::revocationList(const Issued& issuer,
                                                             const CrlSpec& wanted) {
    std::shared_ptr<X509_CRL> made(check(X509_CRL_new(), "X509_CRL_new"), &X509_CRL_free);
    X509_CRL& list = *made;
    check(X509_CRL_set_version(&list, 1), "X509_CRL_set_version"); // v2
    check(X509_CRL_set_issuer_name(&list, X509_get_subject_name(issuer.certificate.get())),
          "X509_CRL_set_issuer_name");
    // Each call allocates a fresh time of now plus the offset. The set1 setters copy it, so the
    // temporary is freed at the end of the statement.
    const auto time = [](std::chrono::seconds offset) {
        return std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)>(
            check(X509_gmtime_adj(nullptr, offset.count()), "X509_gmtime_adj"), &ASN1_TIME_free);
    };
    check(X509_CRL_set1_lastUpdate(&list, time(wanted.lastUpdate).get()), "lastUpdate");
    check(X509_CRL_set1_nextUpdate(&list, time(wanted.nextUpdate).get()), "nextUpdate");
    for (const Issued* revoked : wanted.revoked) {
        X509_REVOKED* entry = check(X509_REVOKED_new(), "X509_REVOKED_new");
        const bool filled =
            X509_REVOKED_set_serialNumber(entry,
                                          X509_get_serialNumber(revoked->certificate.get())) == 1 &&
            X509_REVOKED_set_revocationDate(entry, time(wanted.lastUpdate).get()) == 1;
        // On success the list owns the entry. Otherwise it is freed here before throwing.
        if (!filled || X509_CRL_add0_revoked(&list, entry) != 1) {
            X509_REVOKED_free(entry);
            fail("X509_CRL_add0_revoked");
        }
    }
    // Orders the entries by serial number before signing.
    check(X509_CRL_sort(&list), "X509_CRL_sort");
    if (X509_CRL_sign(&list, issuer.key.get(), EVP_sha256()) <= 0) fail("X509_CRL_sign");
    return made;
}

// PEM blocks are concatenated in the given order, so one file can hold a chain.
std::filesystem::path
CertificateFactory::writeCertificates(std::string_view name,
                                      std::initializer_list<const Issued*> certificates) const {
    std::string text;
    for (const Issued* issued : certificates) text += pem(*issued->certificate);
    return writeText(name, text);
}

std::filesystem::path CertificateFactory::writeKey(std::string_view name, EVP_PKEY& key,
                                                   KeyFormat format) const {
    return writeText(name, pem(key, format));
}

// Both encrypted formats use AES-256-CBC with kPassPhrase.
std::string CertificateFactory::pem(EVP_PKEY& key, KeyFormat format) {
    const BioPtr bio = memoryBio();
    // The traditional writer takes a non-const unsigned char pointer, hence the casts on the
    // constant pass phrase.
    auto* pass = reinterpret_cast<unsigned char*>(const_cast<char*>(kPassPhrase.data()));
    const int length = static_cast<int>(kPassPhrase.size());
    int written = 0;
    switch (format) {
    case KeyFormat::Pkcs8:
        written = PEM_write_bio_PrivateKey(bio.get(), &key, nullptr, nullptr, 0, nullptr, nullptr);
        break;
    case KeyFormat::Traditional:
        written = PEM_write_bio_PrivateKey_traditional(bio.get(), &key, nullptr, nullptr, 0,
                                                       nullptr, nullptr);
        break;
    case KeyFormat::EncryptedPkcs8:
        written = PEM_write_bio_PKCS8PrivateKey(bio.get(), &key, EVP_aes_256_cbc(),
                                                reinterpret_cast<const char*>(pass), length,
                                                nullptr, nullptr);
        break;
    case KeyFormat::EncryptedTraditional:
        written = PEM_write_bio_PrivateKey_traditional(bio.get(), &key, EVP_aes_256_cbc(), pass,
                                                       length, nullptr, nullptr);
        break;
    }
    check(written, "writing the private key");
    return contents(*bio);
}

std::filesystem::path CertificateFactory::writeText(std::string_view name,
                                                    std::string_view text) const {
    // The name may contain folders, which are created as needed, and an existing file is
    // truncated.
    const std::filesystem::path path = directory_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed open or write leaves the stream failed, so one check after flush catches both.
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::string CertificateFactory::pem(X509& certificate) {
    const BioPtr bio = memoryBio();
    check(PEM_write_bio_X509(bio.get(), &certificate), "PEM_write_bio_X509");
    return contents(*bio);
}

std::string CertificateFactory::pem(X509_CRL& list) {
    const BioPtr bio = memoryBio();
    check(PEM_write_bio_X509_CRL(bio.get(), &list), "PEM_write_bio_X509_CRL");
    return contents(*bio);
}

// With a null output pointer, i2d allocates the buffer itself, and that buffer must be released
// with OPENSSL_free.
std::vector<unsigned char> CertificateFactory::der(X509_CRL& list) {
    unsigned char* data = nullptr;
    const int length = i2d_X509_CRL(&list, &data);
    if (length <= 0) fail("i2d_X509_CRL");
    std::vector<unsigned char> bytes(data, data + length);
    OPENSSL_free(data);
    return bytes;
}

// An empty list gives an empty vector.
std::vector<unsigned char>
CertificateFactory::der(std::initializer_list<const Issued*> certificates) {
    std::vector<unsigned char> bytes;
    for (const Issued* issued : certificates) {
        unsigned char* data = nullptr;
        const int length = i2d_X509(issued->certificate.get(), &data);
        if (length <= 0) fail("i2d_X509");
        bytes.insert(bytes.end(), data, data + length);
        OPENSSL_free(data);
    }
    return bytes;
}

} // namespace corvane::testing
