#pragma once

#include <optional>
#include <string>

#include "base/Diagnostics.h"
#include "connection/ConnectionSettings.h"
#include "connection/SecurityMaterial.h"
#include "connection/TokenCertificateCheck.h"

struct UA_Client;

namespace corvane::plugins::opcUaClient {

// How each attempt's fresh client is set up from the connection's settings: a silent logger, no
// reconnects of its own, the loss watch, the channel's security and the identity token. Keeps
// the throwaway key that a user-name login without a client certificate encrypts with, made at
// the first attempt that needs it and wiped when the connection goes. Worker thread only.
class ClientConfiguration {
public:
    // All four outlive this object (members of the worker).
    ClientConfiguration(const ConnectionSettings& settings, const SecurityMaterial& material,
                        Diagnostics& diagnostics, const std::string& name) noexcept
        : settings_(settings), material_(material), diagnostics_(diagnostics), name_(name) {}

    // Configures `client` before its connect; `serverCheck` and `tokenCheck` become the
    // contexts of the stack's certificate callbacks for this client. Throws on failure.
    void apply(UA_Client& client, ServerCheck& serverCheck, TokenCertificateCheck& tokenCheck);

private:
    // The certificate and key the client presents and encrypts with: the configured ones, or
    // for a user-name login without them the throwaway key; null when neither.
    const SecurityMaterial* clientMaterial();

    const ConnectionSettings& settings_;
    const SecurityMaterial& material_;
    Diagnostics& diagnostics_;
    const std::string& name_;
    std::optional<SecurityMaterial> throwaway_;
    bool throwawayTried_ = false;
};

} // namespace corvane::plugins::opcUaClient
