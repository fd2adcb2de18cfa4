#include "ssl/TrustStore.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "ssl/ErrorCategory.h"

namespace corvane::plugins::opcUaClient::ssl {

CertificateStore newTrustStore(std::error_code& error) {
    ERR_clear_error();
    CertificateStore store(X509_STORE_new());
    error = store ? std::error_code{} : makeErrorCode(lastError());
    return store;
}

CertificateStore systemTrustStore(std::error_code& error) {
    CertificateStore store = newTrustStore(error);
    if (!store) return store;
    if (X509_STORE_set_default_paths(store.get()) != 1) {
        error = makeErrorCode(lastError());
        return nullptr;
    }
    ERR_clear_error();
    return store;
}

std::error_code addCertificates(X509_STORE& store, stack_st_X509& certificates) {
    ERR_clear_error();
    for (int i = 0; i < sk_X509_num(&certificates); ++i)
        if (X509_STORE_add_cert(&store, sk_X509_value(&certificates, i)) != 1)
            return makeErrorCode(lastError());
    return {};
}

} // namespace corvane::plugins::opcUaClient::ssl
