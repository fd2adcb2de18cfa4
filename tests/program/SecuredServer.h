#pragma once

// The test server secured as the program's tests need it.

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "CertificateFactory.h"
#include "TestServer.h"

namespace corvane::host {

// Every security policy with the server's own certificate, passwords to be encrypted, and
// `trustedClients` as the only client certificates accepted when given; the unsecured endpoint's
// user-name policies, when given, are those.
inline void secure(testing::TestServer& server, const testing::Issued& serverIssued,
                   std::optional<std::vector<std::vector<unsigned char>>> trustedClients = {},
                   std::vector<std::string> unsecuredPasswordPolicies = {}) {
    unsigned char* key = nullptr;
    const int keyLength = i2d_PrivateKey(serverIssued.key.get(), &key);
    std::vector<unsigned char> serverKey(key, key + (keyLength > 0 ? keyLength : 0));
    OPENSSL_clear_free(key, keyLength > 0 ? static_cast<std::size_t>(keyLength) : 0);
    server.setSecurity(testing::ServerSecurity{
        .certificate = testing::CertificateFactory::der({&serverIssued}),
        .privateKey = std::move(serverKey),
        .encryptedPasswords = true,
        .trustedClients = std::move(trustedClients),
        .unsecuredPasswordPolicies = std::move(unsecuredPasswordPolicies),
    });
}

} // namespace corvane::host
