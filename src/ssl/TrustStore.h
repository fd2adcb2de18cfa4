#pragma once

// The trust anchors against which the server's certificate chain is verified.

#include <filesystem>
#include <system_error>

#include "ssl/Wrappers.h"

namespace corvane::plugins::opcUaClient::ssl {

// An empty store; null with the last OpenSSL error when OpenSSL cannot make one.
CertificateStore newTrustStore(std::error_code& error);

// A store that trusts the system's default certificate locations (OpenSSL's default file and
// directory, which need not exist); null with the last OpenSSL error on failure.
CertificateStore systemTrustStore(std::error_code& error);

// Adds every certificate of the list; a certificate the store already holds is no error.
std::error_code addCertificates(X509_STORE& store, stack_st_X509& certificates);

// What a trust folder gave.
struct FolderTrust {
    // Trusts every certificate in the folder's files (and its subfolders'), and checks every
    // certificate of a chain against its issuer's revocation list from there: a revoked one, or
    // one whose issuer has no current list there, fails. Null when the folder cannot be listed
    // or OpenSSL cannot make a store.
    CertificateStore store;
    // The first file that could not be read, and why; the others count all the same, so that a
    // stray file costs nothing but the warning.
    std::filesystem::path unreadable;
    std::error_code error;
};

FolderTrust folderTrustStore(const std::filesystem::path& folder);

} // namespace corvane::plugins::opcUaClient::ssl
