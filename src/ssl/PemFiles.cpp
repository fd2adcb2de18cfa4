#include "ssl/PemFiles.h"

#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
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

// Opens the file for reading with a clean error queue.
Bio openFile(const std::filesystem::path& path, std::error_code& error) {
    ERR_clear_error();
    Bio bio(BIO_new_file(path.string().c_str(), "r"));
    if (!bio) error = makeErrorCode(lastError());
    return bio;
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
    const Bio bio = openFile(path, error);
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
        chain.insert(chain.end(), data, data + length);
    }
    error = endOfBlocks(!chain.empty());
    ERR_clear_error();
    if (error) return {};
    return chain;
}

Bytes readPrivateKey(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const Bio bio = openFile(path, error);
    if (!bio) return {};
    unsigned char* data = nullptr;
    char* name = nullptr;
    long length = 0;
    bool asked = false;
    const int read = PEM_bytes_read_bio(&data, &length, &name, PEM_STRING_EVP_PKEY, bio.get(),
                                        refusePassPhrase, &asked);
    const OpenSslBuffer<char> ownedName(name);
    // The key never leaves a readable copy behind in freed memory.
    const auto clearFree = [length](unsigned char* p) { OPENSSL_clear_free(p, length); };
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
    ERR_clear_error();
    return Bytes(data, data + length);
}

CertificateList readCertificates(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const Bio bio = openFile(path, error);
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

std::error_code passPhraseProtectedKeyError() noexcept {
    // A reason of a library number of our own, registered with OpenSSL once, so that the OpenSSL
    // category finds the text like any other. No library name is registered: the number may be
    // shared with codes that OpenSSL reports under no name.
    static const unsigned long code = [] {
        static ERR_STRING_DATA strings[] = {
            {ERR_PACK(0, 0, 1), "pass-phrase protected keys are not supported"},
            {0, nullptr},
        };
        const int library = ERR_get_next_error_library();
        ERR_load_strings(library, strings);
        return ERR_PACK(library, 0, 1);
    }();
    return makeErrorCode(code);
}

} // namespace corvane::plugins::opcUaClient::ssl
