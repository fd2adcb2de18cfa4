#pragma once

// The trust anchors against which the server's certificate chain is verified.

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

} // namespace corvane::plugins::opcUaClient::ssl
