#pragma once

// A loopback TCP relay between OPC UA clients and a server that records what the clients ask
// for: every monitored item of each CreateMonitoredItems request it passes on, and the identity
// of every ActivateSession request. It can also act as servers and networks do that our own
// server never shows: advertise another endpoint URL than the one the client typed, and answer
// late, or not at all. It reads and rewrites unsecured messages only (security mode None); secured
// ones pass as they are.

#include <open62541/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

struct MonitoredItemRequest {
    std::string nodeId; // as UA_NodeId_print renders it, e.g. ns=1;s=speed
    UA_UInt32 attributeId = 0;
    UA_MonitoringMode monitoringMode = UA_MONITORINGMODE_DISABLED;
    UA_UInt32 clientHandle = 0;
    UA_Double samplingInterval = -1;
    bool hasFilter = false;
    UA_UInt32 queueSize = 0;
    bool discardOldest = false;
    UA_TimestampsToReturn timestampsToReturn = UA_TIMESTAMPSTORETURN_SOURCE;
    UA_UInt32 subscriptionId = 0;
};

// The identity an ActivateSession request carried.
struct ActivatedIdentity {
    std::string tokenType; // the token's type name, e.g. UserNameIdentityToken; empty: none
    std::string policyId;
    // User-name tokens: empty when the password travels in plain text.
    std::string encryptionAlgorithm;
    std::string password; // as it went over the wire
};

class RequestTap {
public:
    // Relays connections made to port() to the server on `serverPort`.
    explicit RequestTap(std::uint16_t serverPort);
    ~RequestTap();
    RequestTap(const RequestTap&) = delete;
    RequestTap& operator=(const RequestTap&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    std::string endpointUrl() const;

    // In the order the requests passed.
    std::vector<MonitoredItemRequest> monitoredItems() const;
    std::size_t createMonitoredItemsRequests() const;
    // Requests of any service, by the numeric id of its binary encoding in namespace 0 (for
    // example UA_NS0ID_DELETESUBSCRIPTIONSREQUEST_ENCODING_DEFAULTBINARY).
    std::size_t requests(std::uint32_t encodingId) const;
    bool waitForMonitoredItems(std::size_t count, std::chrono::milliseconds timeout) const;
    // The identity of every ActivateSession request, in the order they passed.
    std::vector<ActivatedIdentity> activatedIdentities() const;

    // From now on the server's FindServers and GetEndpoints answers name `url` as the server's
    // discovery and endpoint URL, as a server does that reports its own host name or sits
    // behind a forwarded port. Empty: passed as the server sent them.
    void advertise(std::string url);
    // The next request of that service (by the numeric id of its binary encoding) holds back
    // everything the server sends, to every client, for `hold` after it passed.
    void holdResponsesAfter(std::uint32_t encodingId, std::chrono::milliseconds hold);
    // While frozen, nothing passes in either direction and no connection closes: a server that
    // hangs with its connections open, or a network that drops every packet. What arrives
    // meanwhile waits unread in the kernel, and so do connections made meanwhile (the kernel
    // accepts them); all of it flows once thawed. Takes effect before it returns: nothing sent
    // after freeze(true) passes until freeze(false).
    void freeze(bool frozen);

private:
    struct Pair;
    void loop() noexcept;
    void inspect(std::vector<std::uint8_t>& pending);
    // Moves the whole chunks of `pending` into `out`, rewritten where an advertised URL is set.
    void relayResponses(std::vector<std::uint8_t>& pending, std::vector<std::uint8_t>& out);

    std::uint16_t serverPort_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    // The loop relays only while it holds relayMutex_, so a freeze waits for the round under way
    // and every later round sees it.
    std::mutex relayMutex_;
    std::condition_variable thawed_;
    bool frozen_ = false; // guarded by relayMutex_

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<MonitoredItemRequest> items_;
    std::vector<ActivatedIdentity> identities_;
    std::size_t requests_ = 0;
    std::map<std::uint32_t, std::size_t> byEncoding_;
    std::string advertisedUrl_;
    std::uint32_t holdAfter_ = 0; // encoding id, 0: none armed
    std::chrono::milliseconds hold_{0};
    std::chrono::steady_clock::time_point heldUntil_{};
};

} // namespace corvane::testing
