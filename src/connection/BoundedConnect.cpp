#include "connection/BoundedConnect.h"

#include <open62541/client.h>

namespace corvane::plugins::opcUaClient {

namespace {

using Attempt = BoundedReopens::Attempt;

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

// The stack runs the call and its callbacks on the calling thread, and the callback has no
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

BoundedReopens::BoundedReopens(UA_Client& client) noexcept {
    UA_ClientConfig* config = UA_Client_getConfig(&client);
    if (config == nullptr) return;
    attempt_.client = &client;
    attempt_.previous = config->stateCallback;
    attempt_.outer = current;
    current = &attempt_;
    config->stateCallback = &countOpens;
    config->noReconnect = false;
}

BoundedReopens::~BoundedReopens() {
    if (attempt_.client == nullptr) return;
    UA_ClientConfig* config = UA_Client_getConfig(attempt_.client);
    config->noReconnect = true;
    config->stateCallback = attempt_.previous;
    current = attempt_.outer;
}

UA_StatusCode connectBounded(UA_Client* client, const char* endpointUrl) noexcept {
    if (client == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    const BoundedReopens bounded(*client);
    return UA_Client_connect(client, endpointUrl);
}

} // namespace corvane::plugins::opcUaClient
