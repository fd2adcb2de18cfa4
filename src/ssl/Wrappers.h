#pragma once

// One owner per OpenSSL object. The deleters live in the source file, so this header needs only
// OpenSSL's type declarations.

#include <memory>

#include <openssl/types.h>

struct stack_st_X509;
struct stack_st_X509_CRL;

namespace corvane::plugins::opcUaClient::ssl {

struct BioDeleter {
    void operator()(BIO* bio) const noexcept;
};
struct CertificateDeleter {
    void operator()(X509* certificate) const noexcept;
};
struct CertificateStoreDeleter {
    void operator()(X509_STORE* store) const noexcept;
};
struct StoreContextDeleter {
    void operator()(X509_STORE_CTX* context) const noexcept;
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept;
};
// Frees the list and every certificate in it.
struct CertificateListDeleter {
    void operator()(stack_st_X509* list) const noexcept;
};
// Frees the list and every revocation list in it.
struct RevocationListsDeleter {
    void operator()(stack_st_X509_CRL* lists) const noexcept;
};

using Bio = std::unique_ptr<BIO, BioDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;
using CertificateStore = std::unique_ptr<X509_STORE, CertificateStoreDeleter>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, StoreContextDeleter>;
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertificateList = std::unique_ptr<stack_st_X509, CertificateListDeleter>;
using RevocationLists = std::unique_ptr<stack_st_X509_CRL, RevocationListsDeleter>;

// Memory that OpenSSL handed out (names and payloads of PEM blocks).
struct OpenSslFree {
    void operator()(void* memory) const noexcept;
};
template <class T>
using OpenSslBuffer = std::unique_ptr<T, OpenSslFree>;

// A second owner of the same certificate (OpenSSL counts references).
Certificate share(X509& certificate) noexcept;
Key share(EVP_PKEY& key) noexcept;

} // namespace corvane::plugins::opcUaClient::ssl
