/*
 * Builds the OpenSSL certificate stores that server chains are verified against: an empty one, one
 * that uses OpenSSL's default locations, and one filled from the files below a trust folder with
 * revocation checks turned on. Each function clears OpenSSL's error queue before its work or once
 * it has succeeded, so a returned error comes from its own calls. A folder's files are added in
 * sorted path order. Only the first failing file is reported, and later files are still added.
 */
#include "ssl/TrustStore.h"

#include <algorithm>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "ssl/ErrorCategory.h"
#include "ssl/PemFiles.h"

namespace corvane::plugins::opcUaClient::ssl {

CertificateStore newTrustStore(std::error_code& error) {
    ERR_clear_error();
    CertificateStore store(X509_STORE_new());
    // The error is reset on success, so an earlier error in the caller's variable never outlives a
    // good result.
    error = store ? std::error_code{} : makeErrorCode(lastError());
    return store;
}

CertificateStore systemTrustStore(std::error_code& error) {
    CertificateStore store = newTrustStore(error);
    if (!store) return store;
    // The call yields 1 on success. Any other result throws away the fresh store and reports the
    // queued error instead.
    if (X509_STORE_set_default_paths(store.get()) != 1) {
        error = makeErrorCode(lastError());
        return nullptr;
    }
    // On success, anything queued while the default locations were looked up is dropped.
    ERR_clear_error();
    return store;
}

// Stops at the first certificate the store refuses; the certificates added before it stay in the
// store. An empty list is a success.
std::error_code addCertificates(X509_STORE& store, stack_st_X509& certificates) {
    ERR_clear_error();
    for (int i = 0; i < sk_X509_num(&certificates); ++i)
        if (X509_STORE_add_cert(&store, sk_X509_value(&certificates, i)) != 1)
            return makeErrorCode(lastError());
    return {};
}

namespace {

// Certificates go in before revocation lists, and the first refusal ends the file. Whatever was
// added before the refusal stays in the store.
std::error_code addTrustFile(X509_STORE& store, const std::filesystem::path& path) {
    std::error_code error;
    const TrustFile file = readTrustFile(path, error);
    if (error) return error;
    if (const std::error_code added = addCertificates(store, *file.certificates)) return added;
    for (int i = 0; i < sk_X509_CRL_num(file.revocationLists.get()); ++i)
        if (X509_STORE_add_crl(&store, sk_X509_CRL_value(file.revocationLists.get(), i)) != 1)
            return makeErrorCode(lastError());
    return {};
}

} // namespace

FolderTrust folderTrustStore(const std::filesystem::path& folder) {
    FolderTrust trust;
    std::vector<std::filesystem::path> files;
    std::error_code listed;
    // A listing error ends the walk at once. An entry whose type cannot be read counts as not a
    // regular file and is skipped.
    for (std::filesystem::recursive_directory_iterator entry(folder, listed), end;
         !listed && entry != end; entry.increment(listed)) {
        std::error_code ignored;
        if (entry->is_regular_file(ignored)) files.push_back(entry->path());
    }
    if (listed) {
        trust.unreadable = folder;
        trust.error = std::error_code(listed.value(), std::system_category());
        return trust;
    }
    // When OpenSSL cannot make the store, the error is left as newTrustStore set it and the result
    // has no store.
    trust.store = newTrustStore(trust.error);
    if (!trust.store) return trust;
    // The server's certificate and every issuer below the root, each against its issuer's list.
    X509_STORE_set_flags(trust.store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    // In the same order every time, so that the warning names the same file.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::error_code error = addTrustFile(*trust.store, file);
        // Only the first failure is kept, and the loop goes on, so later files still add what they
        // hold.
        if (error && !trust.error) {
            trust.unreadable = file;
            trust.error = error;
        }
    }
    // Errors queued by failing files are dropped here, so none reach the next OpenSSL caller on
    // this thread.
    ERR_clear_error();
    return trust;
}

} // namespace corvane::plugins::opcUaClient::ssl
