#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connection/ConnectionSettings.h"
#include "ssl/SecurityPolicies.h"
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
    ssl::SecretBytes privateKey;  // DER
    // The secure policies the client key can serve, in the order they are configured.
    std::vector<SecurityPolicy> offeredPolicies;
    ssl::CertificateStore trustStore;
    ssl::Certificate pinnedServerCertificate;
    std::string serverHostName;

    // Reads and vets the client certificate and key and fills the offered policies; throws
    // std::system_error with the failure. What was read before a failure stays. Last, throws
    // when the key serves no secure policy, or not a configured one: everything is in place
    // then, and the exception is only the warning.
    void loadClientCertificate(const ConnectionSettings& settings, const std::string& key);
    // Notes the endpoint's host name, then trusts exactly the configured server certificate file
    // (the first one is pinned), or every certificate of the configured folder under its
    // revocation lists, or, when none is configured, the system's default locations; throws on
    // failure. A folder's file that cannot be read is thrown last, with the rest in place.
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

// With a client certificate: adds a policy for each offered one to the channel policies and to
// the user-token policies (so that anonymous and user-name logins also work on secured channels,
// and a password can be encrypted for the server), and installs the server certificate check
// with `check` as its context. Throws std::bad_alloc.
void configureSecurity(UA_ClientConfig& config, const SecurityMaterial& material,
                       ServerCheck& check);

} // namespace corvane::plugins::opcUaClient
