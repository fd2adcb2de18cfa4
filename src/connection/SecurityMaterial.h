#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connection/ConnectionSettings.h"
#include "ssl/PemFiles.h"
#include "ssl/Wrappers.h"

struct UA_Client;
struct UA_ClientConfig;

namespace corvane::plugins::opcUaClient {

// The certificate material of one connection: gathered when it is realized, read by its worker
// afterwards (the client configuration and the server's certificate check), never changed in
// between, so it needs no lock.
struct SecurityMaterial {
    ssl::Bytes clientCertificate; // DER, the client's own certificate first, then its chain
    ssl::Bytes privateKey;        // DER
    // Security-policy URIs the client key can serve, in the order they are configured.
    std::vector<std::string_view> offeredPolicies;
    ssl::CertificateStore trustStore;
    ssl::Certificate pinnedServerCertificate;
    std::string serverHostName;

    // Reads and vets the client certificate and key and fills the offered policies; throws
    // std::system_error with the failure. What was read before a failure stays.
    void loadClientCertificate(const ConnectionSettings& settings, const std::string& key);
    // Trusts exactly the configured server certificate file (the first one is pinned) or, when
    // none is configured, the system's default locations plus the endpoint's host name; throws
    // on failure.
    void loadServerTrust(const ConnectionSettings& settings, const std::string& key);
};

// What the server's certificate check needs during a handshake: the material and the client
// whose selected endpoint it reads.
struct ServerCheck {
    const SecurityMaterial* material = nullptr;
    UA_Client* client = nullptr;
    // The last chain the check refused and why, shown to the user after the attempt.
    ssl::Bytes refusedChain;
    UA_StatusCode refusedStatus = UA_STATUSCODE_GOOD;
};

// With a client certificate: adds a policy for each offered URI to the channel policies and to
// the user-token policies (so that anonymous and user-name logins also work on secured channels,
// and a password can be encrypted for the server), and installs the server certificate check
// with `check` as its context. Throws std::bad_alloc.
void configureSecurity(UA_ClientConfig& config, const SecurityMaterial& material,
                       ServerCheck& check);

} // namespace corvane::plugins::opcUaClient
