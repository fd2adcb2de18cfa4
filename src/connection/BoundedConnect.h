#pragma once

#include <open62541/common.h>
#include <open62541/types.h>

struct UA_Client;

namespace corvane::plugins::opcUaClient {

// Channels that one connect may open: the first one (FindServers), one at the URL the server
// advertises, the fallback to the typed URL, and the secured one after GetEndpoints.
inline constexpr int kMaxChannelOpensPerConnect = 4;

// While it lives, the stack may reopen the client's channel, as servers that advertise another
// URL than the one typed and secured endpoints need, but at most kMaxChannelOpensPerConnect
// channels in all: a server that accepts and closes at once ends the call with the stack's status
// instead of spinning until the time-out. Afterwards the stack never reconnects by itself
// (`noReconnect`). Any state callback already configured still runs. For one synchronous call
// on the constructing thread.
class BoundedReopens {
public:
    explicit BoundedReopens(UA_Client& client) noexcept;
    ~BoundedReopens();
    BoundedReopens(const BoundedReopens&) = delete;
    BoundedReopens& operator=(const BoundedReopens&) = delete;

    // What the stack's state callback counts; the callback finds it through the thread.
    struct Attempt {
        UA_Client* client = nullptr;
        void (*previous)(UA_Client*, UA_SecureChannelState, UA_SessionState,
                         UA_StatusCode) = nullptr;
        int opens = 0;
        UA_SecureChannelState last = UA_SECURECHANNELSTATE_CLOSED;
        Attempt* outer = nullptr;
    };

private:
    Attempt attempt_;
};

// UA_Client_connect with bounded reopens.
UA_StatusCode connectBounded(UA_Client* client, const char* endpointUrl) noexcept;

} // namespace corvane::plugins::opcUaClient
