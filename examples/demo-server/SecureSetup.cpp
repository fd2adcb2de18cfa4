/*
 * Loads or creates the demo server's certificate and key in a folder with own/, trusted/ and
 * rejected/ subfolders, and checks client certificates against the files in trusted/.
 * loadOrMakeServerSecurity creates the folders, makes a certificate and key with
 * UA_CreateCertificate the first time, and reads them back as DER. FolderTrust::install swaps a
 * verification's callbacks for its own. On each check, verify reads trusted/ again, runs the
 * stack's trust-list check over those certificates, and on refusal announce stores the certificate
 * in rejected/ once per thumbprint and prints the command to trust it. thumbprintOf gives the
 * SHA-1 digest as hex.
 */
#include "SecureSetup.h"

#include <open62541/plugin/create_certificate.h>
#include <open62541/plugin/pki_default.h>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace corvane::examples {

namespace {

using Bytes = std::vector<unsigned char>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free_all)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Discards every message; it stands in wherever the stack insists on a logger.
void silentLog(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) {}
const UA_Logger kSilentLogger{&silentLog, nullptr, nullptr};

// Every certificate of a PEM or DER file, as DER.
std::vector<Bytes> readCertificates(const std::filesystem::path& file) {
    std::vector<Bytes> found;
    // A file that cannot be opened yields an empty list.
    BioPtr bio(BIO_new_file(file.c_str(), "r"), &BIO_free_all);
    if (!bio) return found;
    for (;;) {
        // Reads PEM blocks until none is left; the failed read at the end leaves an error on the
        // OpenSSL queue.
        X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
        if (!certificate) break;
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate.get(), &der);
        if (length > 0) found.emplace_back(der, der + length);
        OPENSSL_free(der);
    }
    // Only when no PEM certificate was found is the whole file tried as a single DER certificate,
    // whose bytes are kept when they parse.
    if (found.empty()) {
        std::ifstream in(file, std::ios::binary);
        Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const unsigned char* p = raw.data();
        X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(raw.size())), &X509_free);
        if (certificate) found.push_back(std::move(raw));
    }
    // Clears the errors left by the failed reads so that they don't show up in later OpenSSL calls
    // on this thread.
    ERR_clear_error();
    return found;
}

// Accepts a PEM private key only and throws when the file has none.
Bytes readKey(const std::filesystem::path& file) {
    BioPtr bio(BIO_new_file(file.c_str(), "r"), &BIO_free_all);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
        &EVP_PKEY_free);
    ERR_clear_error();
    if (!key) throw std::runtime_error("no private key in " + file.string());
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(key.get(), &der);
    if (length <= 0) throw std::runtime_error("cannot encode the key of " + file.string());
    Bytes out(der, der + length);
    // Wipes the DER key buffer before freeing it; the returned copy is the only one left.
    OPENSSL_cleanse(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

// Writes a DER certificate or key as PEM; the key readable by its owner only.
void writePem(const std::filesystem::path& file, const UA_ByteString& der, bool isKey) {
    // O_EXCL makes creation fail when the file exists, so an existing certificate or key is never
    // overwritten; the mode is still narrowed by the umask.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, isKey ? 0600 : 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    // With BIO_CLOSE the BIO owns the descriptor and closes it when freed.
    BioPtr bio(BIO_new_fd(fd, BIO_CLOSE), &BIO_free_all);
    if (!bio) {
        ::close(fd);
        throw std::runtime_error("cannot write " + file.string());
    }
    const unsigned char* p = der.data;
    bool written = false;
    if (isKey) {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.length)), &EVP_PKEY_free);
        // Written as unencrypted PKCS#8, because the cipher is null.
        written = key && PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0,
                                                       nullptr, nullptr) == 1;
    } else {
        X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.length)), &X509_free);
        written = certificate && PEM_write_bio_X509(bio.get(), certificate.get()) == 1;
    }
    // Flushing before the BIO is freed lets a failed write raise an exception instead of going
    // unnoticed.
    if (!written || BIO_flush(bio.get()) != 1)
        throw std::runtime_error("cannot write " + file.string());
}

// The subject alternative names are the application URI, localhost, this machine's host name and
// 127.0.0.1.
void makeServerCertificate(const std::filesystem::path& certificate,
                           const std::filesystem::path& key, const std::string& applicationUri) {
    const UA_Logger logger{&silentLog, nullptr, nullptr};
    UA_String subject[] = {UA_STRING(const_cast<char*>("CN=Corvane demo server"))};
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string uri = "URI:" + applicationUri;
    // An empty host name falls back to localhost, which then appears twice.
    const std::string hostName = std::string("DNS:") + (host[0] != '\0' ? host : "localhost");
    UA_String names[] = {UA_STRING(const_cast<char*>(uri.c_str())),
                         UA_STRING(const_cast<char*>("DNS:localhost")),
                         UA_STRING(const_cast<char*>(hostName.c_str())),
                         UA_STRING(const_cast<char*>("IP:127.0.0.1"))};
    // entry.value only borrows `bits`, which therefore has to live until UA_CreateCertificate
    // returns.
    UA_UInt16 bits = 2048;
    UA_KeyValuePair entry;
    entry.key = UA_QUALIFIEDNAME(0, const_cast<char*>("key-size-bits"));
    UA_Variant_setScalar(&entry.value, &bits, &UA_TYPES[UA_TYPES_UINT16]);
    UA_KeyValueMap parameters{1, &entry};
    UA_ByteString derKey = UA_BYTESTRING_NULL;
    UA_ByteString derCertificate = UA_BYTESTRING_NULL;
    const UA_StatusCode status =
        UA_CreateCertificate(&logger, subject, 1, names, 4, UA_CERTIFICATEFORMAT_DER, &parameters,
                             &derKey, &derCertificate);
    // Both the failure path and the success path wipe the key bytes and free both buffers; on
    // failure the exception is rethrown.
    try {
        if (status != UA_STATUSCODE_GOOD)
            throw std::runtime_error(fmt::format("cannot make the server's certificate: {}",
                                                 UA_StatusCode_name(status)));
        // The key is written first; if the certificate then fails, the key file stays on disk.
        writePem(key, derKey, true);
        writePem(certificate, derCertificate, false);
    } catch (...) {
        if (derKey.data) OPENSSL_cleanse(derKey.data, derKey.length);
        UA_ByteString_clear(&derKey);
        UA_ByteString_clear(&derCertificate);
        throw;
    }
    OPENSSL_cleanse(derKey.data, derKey.length);
    UA_ByteString_clear(&derKey);
    UA_ByteString_clear(&derCertificate);
}

// RFC 2253 fields separated by ", ", such as "CN=a, O=b"; returns "?" when printing fails.
std::string subjectOf(X509& certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free_all);
    constexpr unsigned long kFlags = (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC;
    if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(&certificate), 0, kFlags) < 0)
        return "?";
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length > 0 ? length : 0));
}

// The stack's own trust-list check over a list that lives as long as the call.
class Trustlist {
public:
    // The stack's check refuses to start without a logger.
    Trustlist(std::vector<UA_ByteString> trusted, const UA_Logger* logging)
        : trusted_(std::move(trusted)) {
        // When the stack refuses the list, pki_ is zeroed again; its null verifyCertificate then
        // makes the callers answer BadInternalError.
        pki_ = UA_CertificateVerification{};
        pki_.logging = logging != nullptr ? logging : &kSilentLogger;
        if (UA_CertificateVerification_Trustlist(&pki_, trusted_.data(), trusted_.size(), nullptr,
                                                 0, nullptr, 0) != UA_STATUSCODE_GOOD)
            pki_ = UA_CertificateVerification{};
    }
    ~Trustlist() {
        // A failed setup leaves clear null, so there is nothing to free.
        if (pki_.clear) pki_.clear(&pki_);
    }
    Trustlist(const Trustlist&) = delete;
    Trustlist& operator=(const Trustlist&) = delete;
    UA_CertificateVerification& pki() noexcept { return pki_; }

private:
    // The bytes these point at belong to the caller and must outlive this object.
    std::vector<UA_ByteString> trusted_;
    UA_CertificateVerification pki_;
};

} // namespace

// Returns uppercase hex with no separators, 40 characters for SHA-1, and an empty string when the
// DER does not parse.
std::string thumbprintOf(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate.get(), EVP_sha1(), digest, &length) != 1) {
        ERR_clear_error();
        return {};
    }
    std::string text;
    for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02X}", digest[i]);
    return text;
}

ServerSecurity loadOrMakeServerSecurity(const std::filesystem::path& folder,
                                        const std::string& applicationUri) {
    const auto own = folder / "own";
    // Created on every start; folders that already exist are left as they are.
    for (const auto& sub : {own, folder / "trusted", folder / "rejected"})
        std::filesystem::create_directories(sub);
    const auto certificate = own / "server.pem";
    const auto key = own / "server.key";
    // A new pair is made only when both files are missing. If just one is missing, nothing is made
    // and the read below throws.
    if (!std::filesystem::exists(certificate) && !std::filesystem::exists(key))
        makeServerCertificate(certificate, key, applicationUri);
    auto certificates = readCertificates(certificate);
    if (certificates.empty()) throw std::runtime_error("no certificate in " + certificate.string());
    ServerSecurity security;
    // Only the first certificate in the file is used.
    security.certificate = std::move(certificates.front());
    security.privateKey = readKey(key);
    security.encryptedPasswords = true;
    return security;
}

// Only stores the paths; nothing on disk is checked here.
FolderTrust::FolderTrust(std::filesystem::path folder)
    : trusted_(folder / "trusted"), rejected_(folder / "rejected") {}

// The previous verification is cleared first so that its state is freed, and its logger is kept.
// `context` then points at this object, which must outlive the configuration; main calls this once
// for each of the two PKIs, and both share the object.
void FolderTrust::install(UA_CertificateVerification& pki) {
    if (pki.clear) pki.clear(&pki);
    const UA_Logger* logging = pki.logging;
    pki = UA_CertificateVerification{};
    pki.logging = logging;
    pki.context = this;
    pki.verifyCertificate = &FolderTrust::verify;
    pki.verifyApplicationURI = &FolderTrust::verifyApplicationUri;
    pki.clear = &FolderTrust::clear;
}

UA_StatusCode FolderTrust::verify(const UA_CertificateVerification* pki,
                                  const UA_ByteString* certificate) noexcept {
    auto* self = static_cast<FolderTrust*>(pki->context);
    try {
        std::vector<Bytes> files;
        std::error_code error;
        // The error_code form turns a missing or unreadable folder into an empty list instead of
        // an exception. Because the folder is read again on every check, a certificate moved into
        // trusted/ is accepted at the next connection without a restart.
        for (const auto& entry : std::filesystem::directory_iterator(self->trusted_, error))
            for (auto& der : readCertificates(entry.path())) files.push_back(std::move(der));
        std::vector<UA_ByteString> trusted;
        // These views point into `files`, which lives until the function returns, longer than
        // `check`.
        for (auto& der : files) trusted.push_back({der.size(), der.data()});
        Trustlist check(std::move(trusted), pki->logging);
        const UA_StatusCode status = check.pki().verifyCertificate
                                         ? check.pki().verifyCertificate(&check.pki(), certificate)
                                         : UA_STATUSCODE_BADINTERNALERROR;
        // Only refusals are announced; an accepted certificate leaves no trace.
        if (status != UA_STATUSCODE_GOOD) self->announce(*certificate, status);
        return status;
    } catch (...) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode FolderTrust::verifyApplicationUri(const UA_CertificateVerification* pki,
                                                const UA_ByteString* certificate,
                                                const UA_String* applicationUri) noexcept {
    try {
        // The URI check needs no trusted certificates, so the stack's check runs over an empty
        // list.
        Trustlist check({}, pki->logging);
        return check.pki().verifyApplicationURI
                   ? check.pki().verifyApplicationURI(&check.pki(), certificate, applicationUri)
                   : UA_STATUSCODE_BADINTERNALERROR;
    } catch (...) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// Only drops the pointer; the FolderTrust belongs to main and is not freed here.
void FolderTrust::clear(UA_CertificateVerification* pki) noexcept { pki->context = nullptr; }

void FolderTrust::announce(const UA_ByteString& certificate, UA_StatusCode status) {
    const Bytes der(certificate.data, certificate.data + certificate.length);
    const std::string thumbprint = thumbprintOf(der);
    // A certificate that does not parse is neither stored nor printed.
    if (thumbprint.empty()) return;
    {
        const std::lock_guard lock(mutex_);
        // The set remembers thumbprints under mutex_, so a client refused again and again is
        // announced only once per run.
        if (!announced_.insert(thumbprint).second) return;
    }
    const auto kept = rejected_ / (thumbprint + ".pem");
    const unsigned char* p = der.data();
    X509Ptr parsed(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
    if (!parsed) return;
    // An existing file of that name is kept, so a certificate refused in an earlier run is not
    // written twice.
    if (!std::filesystem::exists(kept)) {
        BioPtr bio(BIO_new_file(kept.c_str(), "w"), &BIO_free_all);
        if (bio) PEM_write_bio_X509(bio.get(), parsed.get());
    }
    // The printed mv command moves the stored file into trusted/, where the next check reads it.
    fmt::print("Refused the client certificate \"{}\", SHA-1 thumbprint {} ({}). To trust it: mv "
               "{} {}/\n",
               subjectOf(*parsed), thumbprint, UA_StatusCode_name(status), kept.string(),
               trusted_.string());
    std::fflush(stdout);
}

} // namespace corvane::examples
