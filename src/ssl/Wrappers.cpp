/*
 * Each deleter passes its object to OpenSSL's matching free function; the two list deleters also
 * free every element of the list. share takes one more reference, so the new owner and the
 * caller's owner each release one.
 */
#include "ssl/Wrappers.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace corvane::plugins::opcUaClient::ssl {

void BioDeleter::operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
void CertificateDeleter::operator()(X509* certificate) const noexcept { X509_free(certificate); }
void CertificateStoreDeleter::operator()(X509_STORE* store) const noexcept {
    X509_STORE_free(store);
}
void StoreContextDeleter::operator()(X509_STORE_CTX* context) const noexcept {
    X509_STORE_CTX_free(context);
}
void OpenSslFree::operator()(void* memory) const noexcept { OPENSSL_free(memory); }
void KeyDeleter::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
void CertificateListDeleter::operator()(stack_st_X509* list) const noexcept {
    sk_X509_pop_free(list, X509_free);
}
void RevocationListsDeleter::operator()(stack_st_X509_CRL* lists) const noexcept {
    sk_X509_CRL_pop_free(lists, X509_CRL_free);
}

// When OpenSSL cannot add a reference the result is null, and the caller's owner keeps the only
// reference.
Certificate share(X509& certificate) noexcept {
    return Certificate(X509_up_ref(&certificate) == 1 ? &certificate : nullptr);
}

Key share(EVP_PKEY& key) noexcept { return Key(EVP_PKEY_up_ref(&key) == 1 ? &key : nullptr); }

} // namespace corvane::plugins::opcUaClient::ssl
