#include "RequestTap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include <open62541/nodeids.h>
#include <open62541/types_generated.h>

namespace corvane::testing {

namespace {

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string print(const UA_NodeId& id) {
    UA_String text = UA_STRING_NULL;
    UA_NodeId_print(&id, &text);
    std::string result(reinterpret_cast<const char*>(text.data), text.length);
    UA_String_clear(&text);
    return result;
}

} // namespace

// One client connection and its connection to the server; bytes from the client that are not
// yet a whole message chunk wait in `pending`.
struct RequestTap::Pair {
    int client = -1;
    int server = -1;
    std::vector<std::uint8_t> pending;
    ~Pair() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

RequestTap::RequestTap(std::uint16_t serverPort) : serverPort_(serverPort) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        throw std::runtime_error("RequestTap: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { loop(); });
}

RequestTap::~RequestTap() {
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

std::string RequestTap::endpointUrl() const {
    return "opc.tcp://127.0.0.1:" + std::to_string(port_);
}

std::vector<MonitoredItemRequest> RequestTap::monitoredItems() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::size_t RequestTap::requests(std::uint32_t encodingId) const {
    std::lock_guard lock(mutex_);
    const auto found = byEncoding_.find(encodingId);
    return found == byEncoding_.end() ? 0 : found->second;
}

std::size_t RequestTap::createMonitoredItemsRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RequestTap::waitForMonitoredItems(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
}

void RequestTap::loop() noexcept {
    std::vector<std::unique_ptr<Pair>> pairs;
    std::uint8_t buffer[65536];
    while (!stop_) {
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        for (const auto& p : pairs) {
            fds.push_back({p->client, POLLIN, 0});
            fds.push_back({p->server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        // A connection accepted now is polled from the next round on.
        const std::size_t polled = pairs.size();
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                auto pair = std::make_unique<Pair>();
                pair->client = client;
                pair->server = connectTo(serverPort_);
                if (pair->server >= 0) pairs.push_back(std::move(pair));
            }
        }
        for (std::size_t i = 0; i < polled; ++i) {
            Pair& p = *pairs[i];
            bool open = true;
            for (const bool fromClient : {true, false}) {
                const pollfd& polled = fds[1 + 2 * i + (fromClient ? 0 : 1)];
                if (!open || !(polled.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int from = fromClient ? p.client : p.server;
                const int to = fromClient ? p.server : p.client;
                const ssize_t n = ::recv(from, buffer, sizeof(buffer), 0);
                if (n <= 0 || !sendAll(to, buffer, static_cast<std::size_t>(n))) {
                    open = false;
                    break;
                }
                if (fromClient) {
                    p.pending.insert(p.pending.end(), buffer, buffer + n);
                    try {
                        inspect(p.pending);
                    } catch (...) {
                        p.pending.clear(); // a record lost is a test failure, not a crash
                    }
                }
            }
            if (!open) pairs[i].reset();
        }
        std::erase_if(pairs, [](const auto& p) { return !p; });
    }
}

void RequestTap::inspect(std::vector<std::uint8_t>& pending) {
    // Message chunk: "MSG", chunk type, size; channel id, token id, sequence number, request
    // id; then the body's type id and the body.
    constexpr std::size_t kBodyOffset = 24;
    while (pending.size() >= 8) {
        const std::uint32_t size = readU32(&pending[4]);
        if (size < 8 || pending.size() < size) return;
        const bool finalMessage = std::memcmp(pending.data(), "MSGF", 4) == 0;
        if (finalMessage && size > kBodyOffset + 4) {
            const std::uint8_t* body = &pending[kBodyOffset];
            if (body[0] == 0x01 && body[1] == 0) {
                std::lock_guard lock(mutex_);
                ++byEncoding_[static_cast<std::uint32_t>(body[2] | body[3] << 8)];
            }
            const bool isCreateItems =
                body[0] == 0x01 && body[1] == 0 &&
                (body[2] | body[3] << 8) ==
                    UA_NS0ID_CREATEMONITOREDITEMSREQUEST_ENCODING_DEFAULTBINARY;
            if (isCreateItems) {
                UA_ByteString encoded{size - kBodyOffset - 4, const_cast<std::uint8_t*>(body + 4)};
                UA_CreateMonitoredItemsRequest request;
                UA_CreateMonitoredItemsRequest_init(&request);
                if (UA_decodeBinary(&encoded, &request,
                                    &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSREQUEST],
                                    nullptr) == UA_STATUSCODE_GOOD) {
                    std::lock_guard lock(mutex_);
                    ++requests_;
                    for (std::size_t i = 0; i < request.itemsToCreateSize; ++i) {
                        const auto& item = request.itemsToCreate[i];
                        const auto& parameters = item.requestedParameters;
                        items_.push_back(
                            {print(item.itemToMonitor.nodeId), item.itemToMonitor.attributeId,
                             item.monitoringMode, parameters.clientHandle,
                             parameters.samplingInterval,
                             parameters.filter.encoding != UA_EXTENSIONOBJECT_ENCODED_NOBODY,
                             parameters.queueSize, parameters.discardOldest != 0,
                             request.timestampsToReturn, request.subscriptionId});
                    }
                    changed_.notify_all();
                }
                UA_CreateMonitoredItemsRequest_clear(&request);
            }
        }
        pending.erase(pending.begin(), pending.begin() + size);
    }
}

} // namespace corvane::testing
