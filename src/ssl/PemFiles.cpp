#include "ssl/PemFiles.h"

#include <cerrno>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "ssl/ErrorCategory.h"

namespace corvane::plugins::opcUaClient::ssl {

namespace {

constexpr unsigned long kNoCertificate = ERR_PACK(ERR_LIB_X509, 0, X509_R_NO_CERTIFICATE_FOUND);
static_assert(kNoCertificate == 0x05800087UL);

bool isNoStartLine(unsigned long e) noexcept {
    return ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
}

// Without a callback OpenSSL falls back to prompting on the controlling terminal, which would
// block the host. Refusing makes an encrypted block fail at once; `asked` records that it did.
int refusePassPhrase(char*, int, int, void* asked) noexcept {
    if (asked != nullptr) *static_cast<bool*>(asked) = true;
    return -1;
}

// The whole file, read with a clean error queue; wiped when freed, as it may hold a key. A file
// over the limit is refused before it fills the memory.
SecretBytes readFile(const std::filesystem::path& path, std::error_code& error) {
    ERR_clear_error();
    const Bio file(BIO_new_file(path.string().c_str(), "r"));
    if (!file) {
        error = makeErrorCode(lastError());
        return {};
    }
    constexpr std::size_t kChunk = 16 * 1024;
    SecretBytes contents;
    std::size_t size = 0;
    for (;;) {
        if (size > kMaxPemFileSize) {
            error = std::error_code(EFBIG, std::system_category());
            return {};
        }
        contents.resize(size + kChunk);
        const int read = BIO_read(file.get(), contents.data() + size, static_cast<int>(kChunk));
        if (read < 0) {
            error = makeErrorCode(lastError());
            return {};
        }
        if (read == 0) break;
        size += static_cast<std::size_t>(read);
    }
    contents.resize(size);
    return contents;
}

// Reads from memory that the caller keeps alive.
Bio memoryBio(const SecretBytes& contents, std::error_code& error) {
    Bio bio(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
    if (!bio) error = makeErrorCode(lastError());
    return bio;
}

// One certificate exactly: a block with more after its certificate is as damaged as one
// without a certificate.
unsigned long certificateError(const unsigned char* der, long length) noexcept {
    const unsigned char* p = der;
    const Certificate certificate(d2i_X509(nullptr, &p, length));
    if (!certificate) return lastError();
    if (p != der + length) return ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_TOO_LONG);
    return 0;
}

// Ends a file that was read up to its last PEM block: running out of blocks is the normal end
// unless nothing was found at all.
std::error_code endOfBlocks(bool foundAny) noexcept {
    const unsigned long e = lastError();
    if (!isNoStartLine(e)) return makeErrorCode(e);
    return foundAny ? std::error_code{} : makeErrorCode(kNoCertificate);
}

} // namespace

Bytes readCertificateChain(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const SecretBytes contents = readFile(path, error);
    if (error) return {};
    const Bio bio = memoryBio(contents, error);
    if (!bio) return {};
    Bytes chain;
    for (;;) {
        unsigned char* data = nullptr;
        char* name = nullptr;
        long length = 0;
        if (PEM_bytes_read_bio(&data, &length, &name, PEM_STRING_X509, bio.get(), refusePassPhrase,
                               nullptr) != 1)
            break;
        const OpenSslBuffer<unsigned char> ownedData(data);
        const OpenSslBuffer<char> ownedName(name);
        if (const unsigned long e = certificateError(data, length)) {
            error = makeErrorCode(e);
            ERR_clear_error();
            return {};
        }
        chain.insert(chain.end(), data, data + length);
    }
    error = endOfBlocks(!chain.empty());
    ERR_clear_error();
    if (error) return {};
    return chain;
}

SecretBytes readPrivateKey(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const SecretBytes contents = readFile(path, error);
    if (error) return {};
    const Bio bio = memoryBio(contents, error);
    if (!bio) return {};
    unsigned char* data = nullptr;
    char* name = nullptr;
    long length = 0;
    bool asked = false;
    // The secure-memory variant wipes its decoding buffers too.
    const int read = PEM_bytes_read_bio_secmem(&data, &length, &name, PEM_STRING_EVP_PKEY,
                                               bio.get(), refusePassPhrase, &asked);
    const OpenSslBuffer<char> ownedName(name);
    const auto clearFree = [length](unsigned char* p) { OPENSSL_secure_clear_free(p, length); };
    const std::unique_ptr<unsigned char, decltype(clearFree)> ownedData(data, clearFree);
    // PKCS#8 encryption is not a PEM header, so such a key is read without asking for a pass
    // phrase, as an encrypted structure nobody can use.
    if (asked || (read == 1 && std::strcmp(name, PEM_STRING_PKCS8) == 0)) {
        ERR_clear_error();
        error = passPhraseProtectedKeyError();
        return {};
    }
    if (read != 1) {
        error = makeErrorCode(lastError());
        return {};
    }
    const unsigned char* p = data;
    const Key key(d2i_AutoPrivateKey(nullptr, &p, length));
    ERR_clear_error();
    if (!key || p != data + length) {
        error = unreadableKeyError();
        return {};
    }
    return SecretBytes(data, data + length);
}

CertificateList readCertificates(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const SecretBytes contents = readFile(path, error);
    if (error) return nullptr;
    const Bio bio = memoryBio(contents, error);
    if (!bio) return nullptr;
    CertificateList list(sk_X509_new_null());
    if (!list) {
        error = makeErrorCode(lastError());
        return nullptr;
    }
    while (X509* read = PEM_read_bio_X509_AUX(bio.get(), nullptr, refusePassPhrase, nullptr)) {
        Certificate certificate(read);
        if (sk_X509_push(list.get(), certificate.get()) == 0) {
            error = makeErrorCode(lastError());
            return nullptr;
        }
        certificate.release();
    }
    error = endOfBlocks(sk_X509_num(list.get()) > 0);
    ERR_clear_error();
    if (error) return nullptr;
    return list;
}

namespace {

enum class OwnReason { kPassPhrase = 1, kUnreadableKey = 2 };

// Reasons of a library number of our own, registered with OpenSSL once, so that the OpenSSL
// category finds the texts like any other. No library name is registered: the number may be
// shared with codes that OpenSSL reports under no name.
std::error_code ownError(OwnReason reason) noexcept {
    static const int library = [] {
        static ERR_STRING_DATA strings[] = {
            {ERR_PACK(0, 0, static_cast<int>(OwnReason::kPassPhrase)),
             "pass-phrase protected keys are not supported"},
            {ERR_PACK(0, 0, static_cast<int>(OwnReason::kUnreadableKey)),
             "the private key does not parse"},
            {0, nullptr},
        };
        const int number = ERR_get_next_error_library();
        ERR_load_strings(number, strings);
        return number;
    }();
    return makeErrorCode(ERR_PACK(library, 0, static_cast<int>(reason)));
}

} // namespace

std::error_code passPhraseProtectedKeyError() noexcept { return ownError(OwnReason::kPassPhrase); }

std::error_code unreadableKeyError() noexcept { return ownError(OwnReason::kUnreadableKey); }

} // namespace corvane::plugins::opcUaClient::ssl
