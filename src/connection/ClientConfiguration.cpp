#include "connection/ClientConfiguration.h"

#include <cstdarg>
#include <new>
#include <string_view>
#include <system_error>

#include <open62541/client.h>

#include <fmt/format.h>

#include "base/SilentLog.h"
#include "base/ErrorCategory.h"
#include "connection/MonitoredItems.h"
#include "connection/ThrowawayKey.h"
#include "ssl/ClientCertificate.h"
#include "ssl/SecurityPolicies.h"

namespace corvane::plugins::opcUaClient {

namespace {

// The stack writes nothing of its own.

// The configuration frees its strings with the stack's allocator, so the copy is the stack's.
void setString(UA_String& target, std::string_view text) {
    UA_String_clear(&target);
    const UA_String source{text.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
    if (UA_String_copy(&source, &target) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
}

} // namespace

void ClientConfiguration::apply(UA_Client& client, ServerCheck& serverCheck,
                                TokenCertificateCheck& tokenCheck) {
    UA_ClientConfig* found = UA_Client_getConfig(&client);
    if (found == nullptr) throw std::system_error(makeErrorCode(Errc::kInternal));
    UA_ClientConfig& config = *found;
    silence(config.logging);
    // Lets the stack's callbacks report failures the way this connection does.
    config.clientContext = &diagnostics_;

    // Reconnecting is the host's decision (the reconnect task). Left on, the stack retries by
    // itself inside run_iterate and spins while the server is away; connectBounded allows the
    // reopens that a connect itself needs.
    config.noReconnect = true;
    // A server that keeps the connection open but stops answering would otherwise leave the
    // values Good until the operating system gives up on the socket.
    config.subscriptionInactivityCallback = &MonitoredItems::onInactivity;
    const ConnectionSettings& settings = settings_;
    if (settings.securityMode) config.securityMode = *settings.securityMode;
    if (settings.securityPolicy)
        setString(config.securityPolicyUri, describe(*settings.securityPolicy).uri);
    // Most servers name no policy for a token, which then signs with the channel's. A login
    // policy that the stack must match would refuse every endpoint of another channel policy,
    // so it only picks the channel where the model leaves that open; otherwise the selected
    // endpoint decides.
    if (settings.userAuthenticationSecurityPolicy && !settings.securityPolicy)
        setString(config.authSecurityPolicyUri,
                  describe(*settings.userAuthenticationSecurityPolicy).uri);
    config.outStandingPublishRequests = settings.publishRequests;
    setString(config.clientDescription.applicationUri, settings.applicationUri);
    serverCheck = ServerCheck{.material = &material_,
                              .client = &client,
                              .refusedChain = {},
                              .refusedStatus = UA_STATUSCODE_GOOD};
    if (const SecurityMaterial* own = clientMaterial()) {
        configureSecurity(config, *own, serverCheck);
        // The throwaway key only encrypts the password: a server trusts no channel signed with
        // it, so the channel stays unsecured.
        if (own != &material_) {
            config.securityMode = UA_MESSAGESECURITYMODE_NONE;
            setString(config.securityPolicyUri, describe(SecurityPolicy::kNone).uri);
        }
    }

    switch (settings.userAuthentication) {
    case UserAuthentication::kUserName: {
        auto* token = UA_UserNameIdentityToken_new();
        if (token == nullptr) throw std::system_error(makeErrorCode(Errc::kUserNameToken));
        // Owned by the configuration from here on, so a failure below leaks nothing.
        UA_ExtensionObject_clear(&config.userIdentityToken);
        UA_ExtensionObject_setValue(&config.userIdentityToken, token,
                                    &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]);
        token->userName = UA_String_fromChars(settings.userName.c_str());
        token->password = UA_String_fromChars(settings.password.c_str());
        break;
    }
    case UserAuthentication::kCertificate: {
        auto* token = UA_X509IdentityToken_new();
        if (token == nullptr) throw std::system_error(makeErrorCode(Errc::kCertificateToken));
        UA_ExtensionObject_clear(&config.userIdentityToken);
        UA_ExtensionObject_setValue(&config.userIdentityToken, token,
                                    &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN]);
        const UA_ByteString certificate{material_.clientCertificate.size(),
                                        const_cast<UA_Byte*>(material_.clientCertificate.data())};
        if (UA_ByteString_copy(&certificate, &token->certificateData) != UA_STATUSCODE_GOOD)
            throw std::system_error(makeErrorCode(Errc::kCertificateToken));
        // The token is signed with a user-token policy; configureSecurity added the offered ones.
        break;
    }
    case UserAuthentication::kNone: break;
    }
    // Last: the user-token policies are complete now.
    tokenCheck.install(client, settings.serverCertificate.has_value());
}

const SecurityMaterial* ClientConfiguration::clientMaterial() {
    const ConnectionSettings& settings = settings_;
    if (!settings.clientCertificate.empty()) return &material_;
    if (settings.userAuthentication != UserAuthentication::kUserName) return nullptr;
    if (!throwawayTried_) {
        throwawayTried_ = true;
        try {
            const ThrowawayKey key(settings.applicationUri);
            SecurityMaterial& made = throwaway_.emplace();
            made.clientCertificate.assign(key.certificate().begin(), key.certificate().end());
            made.privateKey.assign(key.privateKey().begin(), key.privateKey().end());
            made.offeredPolicies = ssl::offeredPolicies(made.clientCertificate);
        } catch (const std::exception& e) {
            throwaway_.reset();
            diagnostics_.warning(fmt::format("OPC UA client \"{}\" {}; a server that wants the "
                                             "password encrypted refuses the login",
                                             name_, e.what()));
        }
    }
    return throwaway_ ? &*throwaway_ : nullptr;
}

} // namespace corvane::plugins::opcUaClient
