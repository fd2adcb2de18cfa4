#pragma once

// The check of the certificate chain a server presents during the secure-channel handshake:
// OpenSSL's chain verification against the connection's trust anchors, extended by the client's
// own rules for OPC UA server and issuer certificates.

#include <span>
#include <string_view>

#include <open62541/types.h>

#include "ssl/Wrappers.h"

namespace corvane::plugins::opcUaClient::ssl {

// What the connection trusts. Borrowed for one verification; nothing is changed.
struct ServerTrust {
    // Trust anchors, with the store's own checks (a trust folder's revocation lists); null
    // stands for an empty store.
    X509_STORE* store = nullptr;
    // The configured server certificate: the server must present exactly this one. Null when no
    // server certificate is configured.
    X509* pinnedCertificate = nullptr;
    // Checked against the certificate's subject alternative names (an address against its IP
    // entries) whenever nothing is pinned; empty then fails.
    std::string_view hostName;
};

// The endpoint the stack selected for the channel being opened.
struct SelectedEndpoint {
    std::string_view serverApplicationUri;
    std::string_view securityPolicyUri;
};

// Good when the chain (concatenated DER certificates, the server's own first) verifies and
// follows the rules; otherwise the OPC UA status that says why not.
UA_StatusCode verifyServerCertificate(std::span<const unsigned char> chain,
                                      const ServerTrust& trust,
                                      const SelectedEndpoint& endpoint) noexcept;

// The OPC UA status for an OpenSSL verification error (X509_V_ERR_…).
UA_StatusCode statusFromVerifyError(int verifyError) noexcept;

} // namespace corvane::plugins::opcUaClient::ssl
