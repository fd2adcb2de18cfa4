/*
 * Before a user-name login, this fetches the server's endpoints through a separate throwaway
 * client and repeats the endpoint and user-token rules the stack applies to find the endpoint it
 * would select. If that endpoint is unsecured, it picks the strongest encrypting user-token policy
 * the configuration can build and writes its URI into authSecurityPolicyUri. worthAsking rules out
 * hopeless cases with no network traffic. candidate and usable filter the endpoints,
 * passwordPolicy makes the choice, and encryptPasswordWhereOffered ties these together. It must
 * run before the connect, because the pinned URI is only read at login.
 */
#include "connection/PasswordEncryption.h"

#include "base/SilentLog.h"
#include "connection/BoundedConnect.h"

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <new>
#include <string_view>

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/plugin/securitypolicy.h>

namespace corvane::plugins::opcUaClient {

namespace {

// Whatever fails in the probe shows again in the connect, with its own status.

struct ClientDeleter {
    // Lets the probe client and its configuration be freed on every return path and also when a
    // std::bad_alloc is thrown.
    void operator()(UA_Client* client) const noexcept { UA_Client_delete(client); }
};
using ClientPtr = std::unique_ptr<UA_Client, ClientDeleter>;

// Carries the element count because UA_Array_delete needs it to clear each description before
// freeing the array; the count is the one GetEndpoints reported.
struct EndpointsDeleter {
    std::size_t size;
    void operator()(UA_EndpointDescription* endpoints) const noexcept {
        UA_Array_delete(endpoints, size, &UA_TYPES[UA_TYPES_ENDPOINTDESCRIPTION]);
    }
};

// Compares the bytes of a UA_String with text that has no terminator. The empty check means the
// data pointer of an empty UA_String, which may be null, is never read: length 0 against "" gives
// true without touching data.
bool equal(const UA_String& string, std::string_view text) noexcept {
    return string.length == text.size() &&
           (text.empty() || std::equal(text.begin(), text.end(), string.data));
}

// Linear search by URI in one of the configuration's policy arrays; an empty array gives false.
bool holds(const UA_SecurityPolicy* policies, std::size_t size, const UA_String& uri) noexcept {
    for (std::size_t i = 0; i < size; ++i)
        if (UA_String_equal(&policies[i].policyUri, &uri)) return true;
    return false;
}

// A token policy with an empty URI falls back to the endpoint's channel policy. For example, a
// user-name token without a URI on a None endpoint is judged under None.
const UA_String& effectivePolicy(const UA_UserTokenPolicy& token,
                                 const UA_EndpointDescription& endpoint) noexcept {
    return token.securityPolicyUri.length > 0 ? token.securityPolicyUri
                                              : endpoint.securityPolicyUri;
}

// A user-name token policy the stack would take, as its findUserTokenPolicy judges.
bool usable(const UA_ClientConfig& config, const UA_EndpointDescription& endpoint,
            const UA_UserTokenPolicy& token) noexcept {
    // Only user-name tokens count; anonymous or certificate tokens never make an endpoint a
    // candidate here.
    if (token.tokenType != UA_USERTOKENTYPE_USERNAME) return false;
    const UA_String& uri = effectivePolicy(token, endpoint);
    // None needs no entry in authSecurityPolicies, but any other policy must be one the
    // configuration can build.
    if (!equal(uri, describe(SecurityPolicy::kNone).uri) &&
        !holds(config.authSecurityPolicies, config.authSecurityPoliciesSize, uri))
        return false;
    // Once authSecurityPolicyUri is pinned, only a token under exactly that policy passes.
    return config.authSecurityPolicyUri.length == 0 ||
           UA_String_equal(&config.authSecurityPolicyUri, &uri);
}

// An endpoint the stack would consider, as its matchEndpoint judges.
bool candidate(const UA_ClientConfig& config, const UA_EndpointDescription& endpoint) noexcept {
    static constexpr std::string_view kBinaryTransport =
        "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
    if (config.applicationUri.length > 0 &&
        !UA_String_equal(&config.applicationUri, &endpoint.server.applicationUri))
        return false;
    // An empty transport profile is accepted; any other profile must be binary TCP.
    if (endpoint.transportProfileUri.length > 0 &&
        !equal(endpoint.transportProfileUri, kBinaryTransport))
        return false;
    // Rejects out-of-range modes, including Invalid, which sits below None.
    if (endpoint.securityMode < UA_MESSAGESECURITYMODE_NONE ||
        endpoint.securityMode > UA_MESSAGESECURITYMODE_SIGNANDENCRYPT)
        return false;
    // Invalid in the configuration means any mode is acceptable.
    if (config.securityMode != UA_MESSAGESECURITYMODE_INVALID &&
        config.securityMode != endpoint.securityMode)
        return false;
    if (config.securityPolicyUri.length > 0 &&
        !UA_String_equal(&config.securityPolicyUri, &endpoint.securityPolicyUri))
        return false;
    // The channel policy must be one the configuration holds; an endpoint the client cannot open
    // is never selected.
    if (!holds(config.securityPolicies, config.securityPoliciesSize, endpoint.securityPolicyUri))
        return false;
    // An endpoint with no usable user-name token is not a candidate at all, even if it is
    // otherwise the best match.
    for (std::size_t i = 0; i < endpoint.userIdentityTokensSize; ++i)
        if (usable(config, endpoint, endpoint.userIdentityTokens[i])) return true;
    return false;
}

// A user-name login is recognised by the type of the decoded identity token, so anonymous and
// certificate logins give false.
bool userNameLogin(const UA_ClientConfig& config) noexcept {
    return config.userIdentityToken.content.decoded.type ==
           &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN];
}

// Before any network traffic: could the password go over an unsecured channel at all, and could
// this configuration encrypt it there?
bool worthAsking(const UA_ClientConfig& config) noexcept {
    // An already pinned auth policy is left as configured.
    if (!userNameLogin(config) || config.authSecurityPolicyUri.length > 0) return false;
    // Only an unset (Invalid) or None channel mode can end up on an unsecured channel.
    if (config.securityMode != UA_MESSAGESECURITYMODE_INVALID &&
        config.securityMode != UA_MESSAGESECURITYMODE_NONE)
        return false;
    // The same rule applies to a pinned channel policy: anything other than None means a secured
    // channel.
    if (config.securityPolicyUri.length > 0 &&
        !equal(config.securityPolicyUri, describe(SecurityPolicy::kNone).uri))
        return false;
    // At least one non-None auth policy is needed; without one, nothing could encrypt the
    // password, so the server is not asked.
    for (std::size_t i = 0; i < config.authSecurityPoliciesSize; ++i)
        if (!equal(config.authSecurityPolicies[i].policyUri, describe(SecurityPolicy::kNone).uri))
            return true;
    return false;
}

} // namespace

std::optional<SecurityPolicy> passwordPolicy(const UA_ClientConfig& config,
                                             std::span<const UA_EndpointDescription> endpoints) {
    if (!userNameLogin(config)) return std::nullopt;
    // The stack's choice: the candidate with the highest security level, the last of equals.
    const UA_EndpointDescription* selected = nullptr;
    // The security level is compared before the costlier candidate check, and >= lets a later
    // equal candidate replace an earlier one. For example, candidates at levels 0, 5 and 5 select
    // the third.
    for (const auto& endpoint : endpoints)
        if ((selected == nullptr || endpoint.securityLevel >= selected->securityLevel) &&
            candidate(config, endpoint))
            selected = &endpoint;
    // A secured channel protects the password by itself.
    if (selected == nullptr || selected->securityMode != UA_MESSAGESECURITYMODE_NONE)
        return std::nullopt;
    // Ranks policies by the declared order of the SecurityPolicy enumerators: a later enumerator
    // replaces an earlier one.
    std::optional<SecurityPolicy> strongest;
    for (std::size_t i = 0; i < selected->userIdentityTokensSize; ++i) {
        const UA_UserTokenPolicy& token = selected->userIdentityTokens[i];
        if (!usable(config, *selected, token)) continue;
        const UA_String& uri = effectivePolicy(token, *selected);
        // URIs that securityPolicyFromUri does not know give nothing and are skipped, as is None.
        const auto policy = securityPolicyFromUri(
            std::string_view(reinterpret_cast<const char*>(uri.data), uri.length));
        if (policy && *policy != SecurityPolicy::kNone && (!strongest || *policy > *strongest))
            strongest = policy;
    }
    return strongest;
}

void encryptPasswordWhereOffered(UA_Client& client, const char* endpointUrl) {
    // The caller's configuration is changed in place; the connect that follows reads the pinned
    // URI from it.
    UA_ClientConfig& config = *UA_Client_getConfig(&client);
    if (!worthAsking(config)) return;
    // A client of its own keeps GetEndpoints from touching the state of the client that will
    // connect.
    const ClientPtr probe(UA_Client_new());
    if (!probe) throw std::bad_alloc();
    UA_ClientConfig& probeConfig = *UA_Client_getConfig(probe.get());
    // The probe's own failures are not logged; the later connect reports them.
    silence(probeConfig.logging);
    // Uses the same time-out as the real connect, so the probe never waits longer than that would.
    probeConfig.timeout = config.timeout;
    std::size_t size = 0;
    UA_EndpointDescription* received = nullptr;
    UA_StatusCode status = UA_STATUSCODE_BAD;
    {
        // Reopens as a connect does, for servers that advertise another URL than the one typed.
        const BoundedReopens bounded(*probe);
        status = UA_Client_getEndpoints(probe.get(), endpointUrl, &size, &received);
    }
    // Wrapped before the status check, so an array that was returned is freed on failure as well.
    const std::unique_ptr<UA_EndpointDescription, EndpointsDeleter> endpoints(
        received, EndpointsDeleter{size});
    // Any failure leaves the configuration unchanged.
    if (status != UA_STATUSCODE_GOOD) return;
    const auto policy = passwordPolicy(config, std::span(endpoints.get(), size));
    if (!policy) return;
    // Cleared before the new value is assigned so that no earlier allocation is leaked;
    // worthAsking only lets an empty value through.
    UA_String_clear(&config.authSecurityPolicyUri);
    config.authSecurityPolicyUri = UA_String_fromChars(describe(*policy).uri.data());
    // The policy URI is never empty, so null data means the copy could not be allocated.
    if (config.authSecurityPolicyUri.data == nullptr) throw std::bad_alloc();
}

} // namespace corvane::plugins::opcUaClient
