#pragma once

#include <optional>
#include <span>

#include <open62541/types.h>

#include "ssl/SecurityPolicies.h"

struct UA_Client;
struct UA_ClientConfig;

namespace corvane::plugins::opcUaClient {

// The stack logs in with the first user-token policy of the selected endpoint that fits. A server
// whose unsecured endpoint lists a plain user-name policy before an encrypted one would therefore
// get the password in plain text although it offered to take it encrypted. Nothing in the stack
// runs between its GetEndpoints answer and the login, so the endpoints are asked for first and
// the login policy is pinned before the connect.

// The encrypting policy that a user-name login configured as in `config` must be pinned to, given
// the server's endpoints: set when the endpoint the stack would select is unsecured and offers a
// user-name token under a secure policy that `config` can encrypt with (the strongest of them).
std::optional<SecurityPolicy> passwordPolicy(const UA_ClientConfig& config,
                                             std::span<const UA_EndpointDescription> endpoints);

// For a user-name login that may travel over an unsecured channel, with policies that can encrypt
// the password: asks the server at `endpointUrl` for its endpoints with a short-lived client of
// its own (one channel, the configured time-out) and pins `authSecurityPolicyUri` of `client` to
// passwordPolicy(). Does nothing otherwise, or when the server cannot be asked: the connect then
// reports its own status. Throws std::bad_alloc.
void encryptPasswordWhereOffered(UA_Client& client, const char* endpointUrl);

} // namespace corvane::plugins::opcUaClient
