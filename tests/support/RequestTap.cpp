/*
 * Relays each loopback client connection to the server over a second socket, with one polling
 * thread moving bytes both ways. Client bytes are forwarded at once. They are also copied into a
 * per-connection buffer, which inspect() splits into whole chunks to count requests by type id and
 * to decode ActivateSession and CreateMonitoredItems bodies into records under mutex_. Server
 * bytes are gathered into whole chunks by relayResponses(), which rewrites FindServers and
 * GetEndpoints answers when a URL is advertised, and wait in toClient until no hold is in force.
 * relayMutex_ covers each round of relaying, so freeze() and the destructor take effect between
 * rounds.
 */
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

#include "LoopbackPort.h"

namespace corvane::testing {

namespace {

// Opens a blocking TCP connection to the loopback port and returns its descriptor. It returns -1
// when the socket or the connect fails, closing the socket in the second case.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Stores the value little-endian, as the OPC UA binary header does: 0x0000001C becomes 1C 00 00
// 00.
void writeU32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Message chunk: "MSG", chunk type, size; channel id, token id, sequence number, request id;
// then the body's type id and the body.
constexpr std::size_t kBodyOffset = 24;

// The body's numeric type id in namespace 0, or 0 when the chunk carries none that is readable.
std::uint32_t typeIdOf(const std::vector<std::uint8_t>& chunk, std::size_t size) {
    // Needs the 24 header bytes plus a 4-byte type id, 28 bytes in all. Encoding byte 0x01 is the
    // four-byte NodeId form: a namespace byte, then a two-byte little-endian id.
    if (size < kBodyOffset + 4 || std::memcmp(chunk.data(), "MSGF", 4) != 0) return 0;
    const std::uint8_t* body = &chunk[kBodyOffset];
    if (body[0] != 0x01 || body[1] != 0) return 0;
    // Bytes 01 00 34 12 give 0x1234; another namespace or another id form gives 0.
    return static_cast<std::uint32_t>(body[2] | body[3] << 8);
}

// Frees the old string before overwriting it, so clearing the message later frees only the new
// copy.
void replace(UA_String& target, const std::string& text) {
    UA_String_clear(&target);
    target = UA_String_fromChars(text.c_str());
}

// Decodes the body of a whole chunk as T, lets `change` edit it, and encodes the chunk anew.
template <class T>
bool rewrite(std::vector<std::uint8_t>& chunk, std::size_t size, const UA_DataType* type,
             const auto& change) {
    // The body runs from just past the type id to the chunk's end: a 100-byte chunk gives 72 bytes
    // to decode.
    const UA_ByteString encoded{size - kBodyOffset - 4, chunk.data() + kBodyOffset + 4};
    T message;
    if (UA_decodeBinary(&encoded, &message, type, nullptr) != UA_STATUSCODE_GOOD) return false;
    change(message);
    UA_ByteString out = UA_BYTESTRING_NULL;
    const bool done = UA_encodeBinary(&message, type, &out) == UA_STATUSCODE_GOOD;
    UA_clear(&message, type);
    // On a failed decode or encode the chunk is left as it was, and the caller passes it on
    // unchanged.
    if (!done) return false;
    // Keeps the 24-byte header and the type id and replaces the body. The new total then goes into
    // the size field at offset 4, since a longer or shorter URL changes it.
    chunk.resize(kBodyOffset + 4);
    chunk.insert(chunk.end(), out.data, out.data + out.length);
    UA_ByteString_clear(&out);
    writeU32(&chunk[4], static_cast<std::uint32_t>(chunk.size()));
    return true;
}

// send may take only part of the buffer, so the loop resumes where it stopped. MSG_NOSIGNAL makes
// a write to a closed peer return false instead of raising SIGPIPE.
bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the little-endian size field. Each byte is widened before shifting, so the top byte lands
// in bits 24 to 31.
std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A zero length yields an empty string without reading data.
std::string text(const UA_String& s) {
    return s.length == 0 ? std::string()
                         : std::string(reinterpret_cast<const char*>(s.data), s.length);
}

ActivatedIdentity identityOf(const UA_ExtensionObject& token) {
    ActivatedIdentity identity;
    // A token still encoded, whose type the decoder did not know, or one with no type yields an
    // identity with every field empty.
    if (token.encoding < UA_EXTENSIONOBJECT_DECODED || token.content.decoded.type == nullptr)
        return identity;
    const UA_DataType* type = token.content.decoded.type;
    identity.tokenType = type->typeName;
    if (type == &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]) {
        const auto& userName =
            *static_cast<const UA_UserNameIdentityToken*>(token.content.decoded.data);
        identity.policyId = text(userName.policyId);
        identity.encryptionAlgorithm = text(userName.encryptionAlgorithm);
        identity.password = text(userName.password);
    } else {
        // Every token type begins with its policy id.
        identity.policyId = text(*static_cast<const UA_String*>(token.content.decoded.data));
    }
    return identity;
}

std::string print(const UA_NodeId& id) {
    UA_String text = UA_STRING_NULL;
    UA_NodeId_print(&id, &text);
    std::string result(reinterpret_cast<const char*>(text.data), text.length);
    UA_String_clear(&text);
    return result;
}

} // namespace

// One client connection and its connection to the server; bytes from either side that are not
// yet a whole message chunk wait in `pending` and `serverPending`, the server's chunks in
// `toClient` while responses are held.
struct RequestTap::Pair {
    // Both sockets belong to the pair and close with it; -1 means not open.
    int client = -1;
    int server = -1;
    std::vector<std::uint8_t> pending;
    std::vector<std::uint8_t> serverPending;
    std::vector<std::uint8_t> toClient;
    ~Pair() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

RequestTap::RequestTap(std::uint16_t serverPort) : serverPort_(serverPort) {
    // Binding port 0 lets the kernel choose a free port, which getsockname then reads back into
    // port_.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof(address);
    if (listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        // No thread has started yet, so throwing leaves nothing running.
        throw std::runtime_error("RequestTap: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once listenFd_ and port_ are set, since the loop reads them.
    thread_ = std::thread([this] { loop(); });
}

RequestTap::~RequestTap() {
    {
        // Setting stop_ under relayMutex_ and then notifying wakes a loop that is waiting out a
        // freeze. An unfrozen loop sees stop_ at the top of its next round, after at most one 20
        // ms poll.
        const std::lock_guard lock(relayMutex_);
        stop_ = true;
    }
    thawed_.notify_all();
    // The loop's local pairs, and so every relayed connection, close as it returns; listenFd_
    // closes only after that.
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

std::vector<ActivatedIdentity> RequestTap::activatedIdentities() const {
    std::lock_guard lock(mutex_);
    return identities_;
}

std::size_t RequestTap::createMonitoredItemsRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RequestTap::waitForMonitoredItems(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts items, not requests: one request with three items satisfies count 3. Returns false
    // when the timeout passes first.
    return changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
}

void RequestTap::advertise(std::string url) {
    std::lock_guard lock(mutex_);
    advertisedUrl_ = std::move(url);
}

void RequestTap::holdResponsesAfter(std::uint32_t encodingId, std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    // A later call replaces an armed one, and encoding id 0 leaves nothing armed.
    holdAfter_ = encodingId;
    hold_ = hold;
}

void RequestTap::freeze(bool frozen) {
    {
        const std::lock_guard lock(relayMutex_);
        frozen_ = frozen;
    }
    thawed_.notify_all();
}

void RequestTap::loop() noexcept {
    std::vector<std::unique_ptr<Pair>> pairs;
    std::uint8_t buffer[65536];
    while (!stop_) {
        {
            std::unique_lock lock(relayMutex_);
            // Blocks while frozen without polling, so nothing is read and no connection is
            // accepted.
            thawed_.wait(lock, [this] { return !frozen_ || stop_; });
        }
        // Slot 0 is the listener, and pair i owns slots 1+2i (client) and 2+2i (server); pair 2,
        // for example, sits at 5 and 6.
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        for (const auto& p : pairs) {
            fds.push_back({p->client, POLLIN, 0});
            fds.push_back({p->server, POLLIN, 0});
        }
        // A timed-out poll still goes on: held responses are due whether or not anything came.
        if (::poll(fds.data(), fds.size(), 20) < 0) continue;
        // The rest of the round runs under relayMutex_, so freeze(true) returns only after the
        // round under way ends.
        const std::lock_guard relaying(relayMutex_);
        // Frozen while it polled: what it saw stays unread until the thaw.
        if (frozen_) continue;
        // A connection accepted now is polled from the next round on.
        const std::size_t polled = pairs.size();
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                auto pair = std::make_unique<Pair>();
                pair->client = client;
                // The server side is connected synchronously. When that fails, the new pair is
                // dropped and its destructor closes the client.
                pair->server = connectTo(serverPort_);
                if (pair->server >= 0) pairs.push_back(std::move(pair));
            }
        }
        for (std::size_t i = 0; i < polled; ++i) {
            Pair& p = *pairs[i];
            bool open = true;
            // The client side is read first, then the server side; a failure on the first skips
            // the second.
            for (const bool fromClient : {true, false}) {
                const pollfd& polled = fds[1 + 2 * i + (fromClient ? 0 : 1)];
                // POLLHUP and POLLERR lead to a recv as well, which returns 0 or an error, and the
                // pair then closes.
                if (!open || !(polled.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int from = fromClient ? p.client : p.server;
                // One recv of up to 64 KiB per side per round; anything more waits for the next
                // round.
                const ssize_t n = ::recv(from, buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                try {
                    if (fromClient) {
                        // Requests are forwarded raw before inspection, so parsing them does not
                        // delay or change what the server gets.
                        if (!sendAll(p.server, buffer, static_cast<std::size_t>(n))) {
                            open = false;
                            break;
                        }
                        p.pending.insert(p.pending.end(), buffer, buffer + n);
                        // inspect consumes whole chunks and leaves a partial one in pending for
                        // later bytes.
                        inspect(p.pending);
                    } else {
                        p.serverPending.insert(p.serverPending.end(), buffer, buffer + n);
                        // Server bytes reach the client only as whole chunks, through toClient,
                        // because a rewrite can change a chunk's length.
                        relayResponses(p.serverPending, p.toClient);
                    }
                } catch (...) {
                    open = false; // a relay that cannot go on ends the connection
                }
            }
            bool held = false;
            {
                std::lock_guard lock(mutex_);
                // The hold is global: while it lasts, every pair keeps collecting into toClient
                // and sends nothing.
                held = std::chrono::steady_clock::now() < heldUntil_;
            }
            if (open && !held && !p.toClient.empty()) {
                open = sendAll(p.client, p.toClient.data(), p.toClient.size());
                p.toClient.clear();
            }
            // The pair is reset rather than erased, so indices still match fds for the rest of the
            // round; the null entries are removed afterwards.
            if (!open) pairs[i].reset();
        }
        std::erase_if(pairs, [](const auto& p) { return !p; });
    }
}

void RequestTap::relayResponses(std::vector<std::uint8_t>& pending,
                                std::vector<std::uint8_t>& out) {
    std::string url;
    {
        std::lock_guard lock(mutex_);
        url = advertisedUrl_;
    }
    // A chunk begins with 4 type bytes and a 4-byte size that counts the header itself. A chunk
    // not yet whole stays in pending.
    while (pending.size() >= 8) {
        const std::uint32_t size = readU32(&pending[4]);
        if (size < 8 || pending.size() < size) return;
        std::vector<std::uint8_t> chunk(pending.begin(), pending.begin() + size);
        pending.erase(pending.begin(), pending.begin() + size);
        // With no advertised URL, no chunk is decoded and all pass byte for byte.
        const std::uint32_t type = url.empty() ? 0 : typeIdOf(chunk, size);
        if (type == UA_NS0ID_FINDSERVERSRESPONSE_ENCODING_DEFAULTBINARY) {
            rewrite<UA_FindServersResponse>(
                chunk, size, &UA_TYPES[UA_TYPES_FINDSERVERSRESPONSE], [&](auto& response) {
                    for (std::size_t i = 0; i < response.serversSize; ++i)
                        for (std::size_t j = 0; j < response.servers[i].discoveryUrlsSize; ++j)
                            replace(response.servers[i].discoveryUrls[j], url);
                });
        } else if (type == UA_NS0ID_GETENDPOINTSRESPONSE_ENCODING_DEFAULTBINARY) {
            rewrite<UA_GetEndpointsResponse>(
                chunk, size, &UA_TYPES[UA_TYPES_GETENDPOINTSRESPONSE], [&](auto& response) {
                    for (std::size_t i = 0; i < response.endpointsSize; ++i) {
                        UA_EndpointDescription& endpoint = response.endpoints[i];
                        replace(endpoint.endpointUrl, url);
                        for (std::size_t j = 0; j < endpoint.server.discoveryUrlsSize; ++j)
                            replace(endpoint.server.discoveryUrls[j], url);
                    }
                });
        }
        // Rewritten or not, every whole chunk is queued in arrival order.
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
}

void RequestTap::inspect(std::vector<std::uint8_t>& pending) {
    while (pending.size() >= 8) {
        const std::uint32_t size = readU32(&pending[4]);
        if (size < 8 || pending.size() < size) return;
        // Only final chunks (MSGF) are read. Intermediate chunks and other message types are
        // erased unread.
        const bool finalMessage = std::memcmp(pending.data(), "MSGF", 4) == 0;
        if (finalMessage && size > kBodyOffset + 4) {
            const std::uint8_t* body = &pending[kBodyOffset];
            if (body[0] == 0x01 && body[1] == 0) {
                const auto encoding = static_cast<std::uint32_t>(body[2] | body[3] << 8);
                std::lock_guard lock(mutex_);
                // Counts every final chunk that has a namespace-0 four-byte type id,
                // ActivateSession and CreateMonitoredItems included.
                ++byEncoding_[encoding];
                // The hold fires once: disarming it here means a second request of the same type
                // does not extend it.
                if (holdAfter_ != 0 && encoding == holdAfter_) {
                    heldUntil_ = std::chrono::steady_clock::now() + hold_;
                    holdAfter_ = 0;
                }
            }
            const bool isActivate =
                body[0] == 0x01 && body[1] == 0 &&
                (body[2] | body[3] << 8) == UA_NS0ID_ACTIVATESESSIONREQUEST_ENCODING_DEFAULTBINARY;
            if (isActivate) {
                // Decoding starts past the 4-byte type id and runs to the chunk's end.
                UA_ByteString encoded{size - kBodyOffset - 4, const_cast<std::uint8_t*>(body + 4)};
                UA_ActivateSessionRequest request;
                UA_ActivateSessionRequest_init(&request);
                if (UA_decodeBinary(&encoded, &request, &UA_TYPES[UA_TYPES_ACTIVATESESSIONREQUEST],
                                    nullptr) == UA_STATUSCODE_GOOD) {
                    ActivatedIdentity identity = identityOf(request.userIdentityToken);
                    std::lock_guard lock(mutex_);
                    // An ActivateSession whose body does not decode records no identity.
                    identities_.push_back(std::move(identity));
                }
                UA_ActivateSessionRequest_clear(&request);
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
                    // Counts each request that decoded, whatever its number of items.
                    ++requests_;
                    for (std::size_t i = 0; i < request.itemsToCreateSize; ++i) {
                        const auto& item = request.itemsToCreate[i];
                        const auto& parameters = item.requestedParameters;
                        // Adds one record per item, each carrying the request's timestampsToReturn
                        // and subscriptionId. hasFilter is true for any filter that has a body.
                        items_.push_back(
                            {print(item.itemToMonitor.nodeId), item.itemToMonitor.attributeId,
                             item.monitoringMode, parameters.clientHandle,
                             parameters.samplingInterval,
                             parameters.filter.encoding != UA_EXTENSIONOBJECT_ENCODED_NOBODY,
                             parameters.queueSize, parameters.discardOldest != 0,
                             request.timestampsToReturn, request.subscriptionId});
                    }
                    // Wakes waitForMonitoredItems after all of the request's items are in.
                    changed_.notify_all();
                }
                UA_CreateMonitoredItemsRequest_clear(&request);
            }
        }
        // The chunk leaves pending whether or not it was read.
        pending.erase(pending.begin(), pending.begin() + size);
    }
}

} // namespace corvane::testing
