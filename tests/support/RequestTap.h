#pragma once

// A loopback TCP relay between OPC UA clients and a server that records what the clients ask
// for: every monitored item of each CreateMonitoredItems request it passes on. It reads
// unsecured channels only (security mode None), which is all the tests need.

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

private:
    struct Pair;
    void loop() noexcept;
    void inspect(std::vector<std::uint8_t>& pending);

    std::uint16_t serverPort_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<MonitoredItemRequest> items_;
    std::size_t requests_ = 0;
    std::map<std::uint32_t, std::size_t> byEncoding_;
};

} // namespace corvane::testing
