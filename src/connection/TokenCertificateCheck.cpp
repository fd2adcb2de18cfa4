/*
 * Puts a check in front of the server certificate that each user-token policy of one client is
 * about to use. install records each policy's own newContext and puts a static function in its
 * place; that function finds the check in charge through a thread-local pointer that Scope sets,
 * vets the certificate, and only then calls the recorded function. With verification on, the
 * configuration's certificate verification decides and a refusal is kept; otherwise a certificate
 * on an unsecured channel is let through and noted as unchecked. install comes before the connect,
 * and the connect runs inside a Scope on the same thread.
 */
#include "connection/TokenCertificateCheck.h"

#include <open62541/client.h>

namespace corvane::plugins::opcUaClient {

namespace {

// The stack calls a policy's functions with the policy alone; the connect runs on the calling
// thread, so the check in charge is found here.
thread_local TokenCertificateCheck* current = nullptr;

} // namespace

void TokenCertificateCheck::install(UA_Client& client, bool verify) {
    client_ = &client;
    verify_ = verify;
    refusal_ = UA_STATUSCODE_GOOD;
    unchecked_ = false;
    wrapped_.clear();
    UA_ClientConfig* config = UA_Client_getConfig(&client);
    // Reserved first so that emplace_back cannot throw partway through the loop, after some
    // policies are already redirected; a bad_alloc therefore leaves none wrapped.
    wrapped_.reserve(config->authSecurityPoliciesSize);
    for (size_t i = 0; i < config->authSecurityPoliciesSize; ++i) {
        UA_SecurityPolicy& policy = config->authSecurityPolicies[i];
        wrapped_.emplace_back(&policy, policy.channelModule.newContext);
        policy.channelModule.newContext = &TokenCertificateCheck::newContext;
    }
}

// Keeps the check that was in charge before, so nested scopes restore it in order on exit.
TokenCertificateCheck::Scope::Scope(TokenCertificateCheck& check) noexcept : outer_(current) {
    current = &check;
}

TokenCertificateCheck::Scope::~Scope() { current = outer_; }

UA_StatusCode TokenCertificateCheck::newContext(const UA_SecurityPolicy* policy,
                                                const UA_ByteString* remoteCertificate,
                                                void** channelContext) noexcept {
    TokenCertificateCheck* check = current;
    // With no Scope on this thread, or no server certificate, the token is refused, not made
    // unchecked.
    if (check == nullptr || remoteCertificate == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    NewContext original = nullptr;
    // Finds the function this policy had before install; a policy this check did not wrap finds
    // none and is refused.
    for (const auto& [wrapped, function] : check->wrapped_)
        if (wrapped == policy) original = function;
    if (original == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    if (const UA_StatusCode status = check->vet(*remoteCertificate); status != UA_STATUSCODE_GOOD)
        return status;
    return original(policy, remoteCertificate, channelContext);
}

UA_StatusCode TokenCertificateCheck::vet(const UA_ByteString& certificate) noexcept {
    if (verify_) {
        UA_CertificateVerification& verification =
            UA_Client_getConfig(client_)->certificateVerification;
        const UA_StatusCode status =
            verification.verifyCertificate != nullptr
                ? verification.verifyCertificate(&verification, &certificate)
                : UA_STATUSCODE_BADINTERNALERROR;
        // Kept for refusal(); a later success does not clear it.
        if (status != UA_STATUSCODE_GOOD) refusal_ = status;
        return status;
    }
    // A secured channel's handshake already checked the certificate the server named.
    if (!channelSecured()) unchecked_ = true;
    return UA_STATUSCODE_GOOD;
}

bool TokenCertificateCheck::channelSecured() const noexcept {
    // Asked from inside the stack's connect on the same thread; the client's lock is recursive.
    UA_MessageSecurityMode mode = UA_MESSAGESECURITYMODE_INVALID;
    // If the mode cannot be read, the channel counts as unsecured, so the token is noted as
    // unchecked rather than trusted.
    if (UA_Client_getConnectionAttribute_scalar(
            client_, UA_QUALIFIEDNAME(0, const_cast<char*>("securityMode")),
            &UA_TYPES[UA_TYPES_MESSAGESECURITYMODE], &mode) != UA_STATUSCODE_GOOD)
        return false;
    return mode == UA_MESSAGESECURITYMODE_SIGN || mode == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
}

} // namespace corvane::plugins::opcUaClient
