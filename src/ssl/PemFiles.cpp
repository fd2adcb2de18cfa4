#include "ssl/PemFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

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

// The one object of a DER encoding, which must be nothing else.
template <class T, T* (*parse)(T**, const unsigned char**, long)>
T* parseWhole(const unsigned char* der, long length, unsigned long& error) noexcept {
    const unsigned char* p = der;
    T* parsed = parse(nullptr, &p, length);
    if (parsed == nullptr) {
        error = lastError();
    } else if (p != der + length) {
        error = ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_TOO_LONG);
    } else {
        error = 0;
        return parsed;
    }
    return nullptr;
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

namespace {

bool isPem(const SecretBytes& contents) noexcept {
    constexpr std::string_view kBegin = "-----BEGIN ";
    return std::search(contents.begin(), contents.end(), kBegin.begin(), kBegin.end()) !=
           contents.end();
}

// Adds the block's object to its list; blocks of other kinds are left alone.
unsigned long addBlock(TrustFile& file, std::string_view name, const unsigned char* der,
                       long length) {
    unsigned long error = 0;
    if (name == PEM_STRING_X509 || name == PEM_STRING_X509_OLD) {
        Certificate certificate(parseWhole<X509, d2i_X509>(der, length, error));
        if (certificate) {
            if (sk_X509_push(file.certificates.get(), certificate.get()) == 0) return lastError();
            certificate.release();
        }
    } else if (name == PEM_STRING_X509_CRL) {
        X509_CRL* list = parseWhole<X509_CRL, d2i_X509_CRL>(der, length, error);
        if (list != nullptr && sk_X509_CRL_push(file.revocationLists.get(), list) == 0) {
            X509_CRL_free(list);
            return lastError();
        }
    }
    return error;
}

} // namespace

TrustFile readTrustFile(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const SecretBytes contents = readFile(path, error);
    if (error) return {};
    TrustFile file{CertificateList(sk_X509_new_null()), RevocationLists(sk_X509_CRL_new_null())};
    if (!file.certificates || !file.revocationLists) {
        error = makeErrorCode(lastError());
        return {};
    }
    const auto* der = contents.data();
    const auto length = static_cast<long>(contents.size());
    unsigned long failure = 0;
    constexpr unsigned char kDerSequence = 0x30;
    if (!isPem(contents) && (contents.empty() || contents.front() != kDerSequence)) {
        failure = kNoCertificate;
    } else if (!isPem(contents)) {
        // A DER file holds a certificate or a list; which one, only parsing tells.
        ERR_set_mark();
        const bool certificate = addBlock(file, PEM_STRING_X509, der, length) == 0 &&
                                 sk_X509_num(file.certificates.get()) == 1;
        ERR_pop_to_mark();
        if (!certificate) failure = addBlock(file, PEM_STRING_X509_CRL, der, length);
    } else {
        const Bio bio = memoryBio(contents, error);
        if (!bio) return {};
        for (;;) {
            char* name = nullptr;
            char* header = nullptr;
            unsigned char* data = nullptr;
            long dataLength = 0;
            if (PEM_read_bio(bio.get(), &name, &header, &data, &dataLength) != 1) break;
            const OpenSslBuffer<char> ownedName(name);
            const OpenSslBuffer<char> ownedHeader(header);
            const OpenSslBuffer<unsigned char> ownedData(data);
            failure = addBlock(file, name, data, dataLength);
            if (failure != 0) break;
        }
        if (failure == 0) {
            const std::error_code end =
                endOfBlocks(sk_X509_num(file.certificates.get()) > 0 ||
                            sk_X509_CRL_num(file.revocationLists.get()) > 0);
            ERR_clear_error();
            if (end) {
                error = end;
                return {};
            }
        }
    }
    ERR_clear_error();
    if (failure == 0 && sk_X509_num(file.certificates.get()) == 0 &&
        sk_X509_CRL_num(file.revocationLists.get()) == 0)
        failure = kNoCertificate;
    if (failure != 0) {
        error = makeErrorCode(failure);
        return {};
    }
    return file;
}

std::error_code noCertificateError() noexcept { return makeErrorCode(kNoCertificate); }

std::error_code passPhraseProtectedKeyError() noexcept { return ownError(OwnReason::kPassPhrase); }

std::error_code unreadableKeyError() noexcept { return ownError(OwnReason::kUnreadableKey); }

} // namespace corvane::plugins::opcUaClient::ssl
