#pragma once

#include <open62541/types.h>

struct UA_Client;

namespace corvane::plugins::opcUaClient {

// Channels that one connect may open: the first one (FindServers), one at the URL the server
// advertises, the fallback to the typed URL, and the secured one after GetEndpoints.
inline constexpr int kMaxChannelOpensPerConnect = 4;

// UA_Client_connect that lets the stack reopen its channel while it connects, as servers that
// advertise another URL than the one typed and secured endpoints need, but at most
// kMaxChannelOpensPerConnect channels in all: a server that accepts and closes at once ends the
// attempt with the stack's status instead of spinning until the time-out. Afterwards the stack
// never reconnects by itself (`noReconnect`). Any state callback already configured still runs.
UA_StatusCode connectBounded(UA_Client* client, const char* endpointUrl) noexcept;

} // namespace corvane::plugins::opcUaClient
