#pragma once

#include <utility>
#include <vector>

#include <open62541/plugin/securitypolicy.h>
#include <open62541/types.h>

struct UA_Client;

namespace corvane::plugins::opcUaClient {

// The stack encrypts a password (and signs a certificate login) for the certificate that the
// server names in its GetEndpoints answer. A secured channel's handshake has checked that
// certificate; on an unsecured channel nothing has, and the answer is unsigned: the password
// would go to whoever answered. This check stands before every such use of a server certificate.
//
// It wraps the user-token policies of one client's configuration. One client per object; used
// on the thread that connects that client.
class TokenCertificateCheck {
public:
    // `verify`: the connection trusts particular server certificates, so the certificate must
    // pass the configuration's own certificate verification, the one a secured channel's
    // handshake runs; a refusal ends the connect. Otherwise a token made for a certificate no
    // handshake checked is allowed and noted. Call once the user-token policy list is complete;
    // it must not change afterwards. Throws std::bad_alloc, leaving no policy wrapped.
    void install(UA_Client& client, bool verify);

    // While the stack connects on this thread. Outside of it the wrapped policies refuse.
    class Scope {
    public:
        explicit Scope(TokenCertificateCheck& check) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TokenCertificateCheck* outer_;
    };

    // The status of the verification that refused a certificate since install; Good if none.
    UA_StatusCode refusal() const noexcept { return refusal_; }
    // Whether a token was made for a certificate that no handshake or verification checked.
    bool unchecked() const noexcept { return unchecked_; }

private:
    using NewContext = UA_StatusCode (*)(const UA_SecurityPolicy*, const UA_ByteString*, void**);

    static UA_StatusCode newContext(const UA_SecurityPolicy* policy,
                                    const UA_ByteString* remoteCertificate,
                                    void** channelContext) noexcept;
    UA_StatusCode vet(const UA_ByteString& certificate) noexcept;
    bool channelSecured() const noexcept;

    UA_Client* client_ = nullptr;
    bool verify_ = false;
    UA_StatusCode refusal_ = UA_STATUSCODE_GOOD;
    bool unchecked_ = false;
    // Each wrapped policy with the function it had.
    std::vector<std::pair<const UA_SecurityPolicy*, NewContext>> wrapped_;
};

} // namespace corvane::plugins::opcUaClient
