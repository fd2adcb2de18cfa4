#include "connection/BoundedConnect.h"

#include <open62541/client.h>

namespace corvane::plugins::opcUaClient {

namespace {

using StateCallback = void (*)(UA_Client*, UA_SecureChannelState, UA_SessionState, UA_StatusCode);

bool opening(UA_SecureChannelState state) noexcept {
    switch (state) {
    case UA_SECURECHANNELSTATE_CONNECTING:
    case UA_SECURECHANNELSTATE_CONNECTED:
    case UA_SECURECHANNELSTATE_HEL_SENT:
    case UA_SECURECHANNELSTATE_ACK_RECEIVED:
    case UA_SECURECHANNELSTATE_OPN_SENT: return true;
    default: return false;
    }
}

struct Attempt {
    UA_Client* client;
    StateCallback previous;
    int opens = 0;
    UA_SecureChannelState last = UA_SECURECHANNELSTATE_CLOSED;
};

// The stack runs the connect and its callbacks on the calling thread, and the callback has no
// context of its own (the client context belongs to the caller).
thread_local Attempt* current = nullptr;

void countOpens(UA_Client* client, UA_SecureChannelState channel, UA_SessionState session,
                UA_StatusCode status) noexcept {
    Attempt* attempt = current;
    if (attempt != nullptr && attempt->client == client) {
        // A channel that closes and reopens within one callback of the stack shows only as
        // CONNECTING again.
        const bool opened = (channel == UA_SECURECHANNELSTATE_CONNECTING &&
                             attempt->last != UA_SECURECHANNELSTATE_CONNECTING) ||
                            (opening(channel) && !opening(attempt->last));
        attempt->last = channel;
        if (opened && ++attempt->opens >= kMaxChannelOpensPerConnect)
            UA_Client_getConfig(client)->noReconnect = true;
        if (attempt->previous != nullptr) attempt->previous(client, channel, session, status);
    }
}

} // namespace

UA_StatusCode connectBounded(UA_Client* client, const char* endpointUrl) noexcept {
    UA_ClientConfig* config = UA_Client_getConfig(client);
    if (config == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    Attempt attempt{client, config->stateCallback};
    Attempt* const outer = current;
    current = &attempt;
    config->stateCallback = &countOpens;
    config->noReconnect = false;
    const UA_StatusCode status = UA_Client_connect(client, endpointUrl);
    config->noReconnect = true;
    config->stateCallback = attempt.previous;
    current = outer;
    return status;
}

} // namespace corvane::plugins::opcUaClient
