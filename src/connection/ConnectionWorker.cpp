#include "connection/ConnectionWorker.h"

#include <cstdarg>
#include <algorithm>
#include <new>
#include <span>

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/client_subscriptions.h>
#include <openssl/crypto.h>

#include <fmt/format.h>

#include "ErrorCategory.h"
#include "connection/BoundedConnect.h"
#include "connection/PasswordEncryption.h"
#include "connection/RefusedCertificate.h"
#include "connection/SecurityPolicies.h"
#include "connection/ThrowawayKey.h"
#include "ssl/ClientCertificate.h"
#include "corvane/memory/MemoryResource.h"
#include "node/AbstractNode.h"

namespace corvane::plugins::opcUaClient {

namespace {

constexpr UA_StatusCode kSeverityMask = 0xC0000000; // Uncertain or Bad
constexpr UA_UInt32 kIterateTimeoutMs = 100;
// Writes sent per run iteration at most, so that host threads writing without pause cannot
// keep the thread from its stop request.
constexpr std::size_t kMaxWritesPerDrain = 10 * WriteQueue::kCapacity;
// The time-out of the one retry of an item creation that timed out, in request time-outs.
constexpr UA_UInt32 kCreateRetryTimeoutFactor = 3;

// The stack writes nothing of its own.
void silentLog(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) {}

bool isGood(UA_StatusCode status) noexcept { return (status & kSeverityMask) == 0; }

void setString(UA_String& target, std::string_view text) {
    UA_String_clear(&target);
    const UA_String source{text.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
    if (UA_String_copy(&source, &target) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
}

} // namespace

void ConnectionWorker::ClientDeleter::operator()(UA_Client* client) const noexcept {
    UA_Client_delete(client);
}

ConnectionWorker::ConnectionWorker(std::shared_ptr<const ConnectionSettings> settings)
    : settings_(std::move(settings)), connectedEvent_(io::Direction::kRead),
      disconnectedEvent_(io::Direction::kRead) {}

ConnectionWorker::~ConnectionWorker() { stop(); }

void ConnectionWorker::realize(const std::string& key) {
    key_ = key;
    dataBlock_ = memory::MemoryBlock<memory::RawMemory>(
        memory::RawMemory(memory::BlockHandler::of<Data>()), memory::memoryResources::data());

    const auto warnOnFailure = [this](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            diagnostics_.warning(e);
        }
    };
    const bool clientCertificate = !settings_->clientCertificate.empty();
    if (clientCertificate) warnOnFailure([&] { material_.loadClientCertificate(*settings_, key); });
    // The server's certificate is checked whenever a client certificate makes secured channels
    // possible, against the configured server certificate or else the system's trust anchors.
    if (clientCertificate || settings_->serverCertificate)
        warnOnFailure([&] { material_.loadServerTrust(*settings_, key); });
}

void ConnectionWorker::start() {
    thread_ = std::jthread([self = shared_from_this()](std::stop_token stop) { self->run(stop); });
    std::unique_lock lock(startMutex_);
    startCondition_.wait(lock, [this] { return firstAttemptDone_; });
}

void ConnectionWorker::stop() noexcept {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    {
        const std::lock_guard lock(reconnectMutex_);
        reconnectRequested_ = true;
    }
    reconnectCondition_.notify_all();
    // On its own thread (the last owner let go inside a listener) the thread cannot be waited
    // for; it holds this object and ends by itself after its teardown.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

std::error_code ConnectionWorker::write(SharedNodeId& nodeId, OwnedVariant value) noexcept {
    if (!acceptingWrites_.load(std::memory_order_acquire)) return makeErrorCode(Errc::kInternal);
    if (!writes_.push(nodeId, value)) return makeErrorCode(Errc::kTooManyWrites);
    return {};
}

void ConnectionWorker::requestReconnect() {
    {
        const std::lock_guard lock(reconnectMutex_);
        reconnectRequested_ = true;
    }
    reconnectCondition_.notify_all();
}

void ConnectionWorker::run(std::stop_token stop) noexcept {
    const bool finished = diagnostics_.guard([&] {
        for (;;) {
            if (attempt()) {
                serve(stop);
                lose();
            }
            awaitReconnect();
            tearDown();
            if (stop.stop_requested()) return;
        }
    });
    if (finished) return;
    // Only a failing mutex gets here. Release what the thread holds and never leave the host
    // waiting for a first attempt.
    tearDown();
    {
        const std::lock_guard lock(startMutex_);
        firstAttemptDone_ = true;
    }
    startCondition_.notify_all();
}

bool ConnectionWorker::attempt() {
    // A flag left from an attempt that failed half-way must not make this one look connected.
    connected_ = false;
    bool up = false;
    diagnostics_.guard([&] { up = connect(); });
    {
        const std::lock_guard lock(startMutex_);
        firstAttemptDone_ = true;
    }
    startCondition_.notify_one();
    return up;
}

bool ConnectionWorker::connect() {
    client_.reset(UA_Client_new());
    if (!client_) throw std::system_error(makeErrorCode(Errc::kInternal));
    acceptingWrites_.store(true, std::memory_order_release);
    UA_Client* client = client_.get();
    UA_ClientConfig* config = UA_Client_getConfig(client);
    if (config == nullptr) throw std::system_error(makeErrorCode(Errc::kInternal));
    configureClient(*config);
    encryptPasswordWhereOffered(*client, settings_->endpointUrl.c_str());

    {
        const TokenCertificateCheck::Scope scope(tokenCheck_);
        status_ = connectBounded(client, settings_->endpointUrl.c_str());
    }
    // The stack reports a token it would not make as an internal error; the check knows why.
    if (const UA_StatusCode refused = tokenCheck_.refusal(); refused != UA_STATUSCODE_GOOD)
        status_ = refused;
    diagnostics_.guard([&] { reportServerCertificate(); });
    if (status_ == UA_STATUSCODE_GOOD) {
        UA_SessionState session = UA_SESSIONSTATE_CLOSED;
        UA_Client_getState(client, nullptr, &session, &status_);
        connected_ = session == UA_SESSIONSTATE_ACTIVATED;
    }
    // From here on nothing throws: whatever fails is reported and the attempt goes on, so that
    // the published state and the session agree.
    const data::TimePoint now = data::now();
    diagnostics_.guard([&] { publishState(now); });
    if (!connected_) {
        UA_Client_disconnect(client);
        return false;
    }

    // The table is the subscription's context, so it stands before the subscription does.
    std::vector<std::shared_ptr<AbstractNode>> nodes;
    const bool tabled = diagnostics_.guard([&] {
        nodes = liveNodes();
        std::vector<std::shared_ptr<AbstractNodeData>> holders;
        holders.reserve(nodes.size());
        for (const auto& node : nodes) holders.push_back(node->sharedNodeData());
        items_.reset(std::move(holders));
    });
    // Without a slot each, no item may be made: its context would point past the table.
    if (!tabled) nodes.clear();
    // A failed creation leaves the id at 0; every item request then fails and shows its code.
    UA_CreateSubscriptionResponse response = UA_Client_Subscriptions_create(
        client, UA_CreateSubscriptionRequest_default(), items_.subscriptionContext(),
        MonitoredItems::statusChangeCallback(), MonitoredItems::deleteCallback());
    subscriptionId_ = response.subscriptionId;
    UA_CreateSubscriptionResponse_clear(&response);

    diagnostics_.guard([&] { createMonitoredItems(nodes, now); });
    return true;
}

std::size_t ConnectionWorker::monitoredItemsPerRequest() const noexcept {
    // Many servers limit the items of one request; a server without a limit still gets requests
    // of a size that every message-size limit allows.
    constexpr std::size_t kDefault = 1000;
    UA_Variant value;
    UA_Variant_init(&value);
    std::size_t limit = kDefault;
    if (UA_Client_readValueAttribute(
            client_.get(),
            UA_NODEID_NUMERIC(
                0, UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXMONITOREDITEMSPERCALL),
            &value) == UA_STATUSCODE_GOOD &&
        UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_UINT32])) {
        const UA_UInt32 serverLimit = *static_cast<const UA_UInt32*>(value.data);
        if (serverLimit > 0 && serverLimit < kDefault) limit = serverLimit;
    }
    UA_Variant_clear(&value);
    return limit;
}

std::vector<std::shared_ptr<AbstractNode>> ConnectionWorker::liveNodes() const {
    // Newest node first, as the list runs.
    std::vector<std::shared_ptr<AbstractNode>> live;
    for (const auto& weak : nodes_)
        if (auto node = weak.lock()) live.push_back(std::move(node));
    return live;
}

void ConnectionWorker::createMonitoredItems(const std::vector<std::shared_ptr<AbstractNode>>& nodes,
                                            data::TimePoint now) {
    // One request per batch instead of one per node: a round trip per node would make connecting
    // take as many round trips as there are nodes.
    if (nodes.empty()) return;
    const std::size_t batch = monitoredItemsPerRequest();
    // A session lost meanwhile (a server that stopped answering) fails every further batch, each
    // after a time-out; the loss handling marks the nodes instead.
    for (std::size_t first = 0; first < nodes.size() && sessionUp(); first += batch)
        createMonitoredItems(std::span(nodes).subspan(first, std::min(batch, nodes.size() - first)),
                             first, now);
}

void ConnectionWorker::createMonitoredItems(std::span<const std::shared_ptr<AbstractNode>> nodes,
                                            std::size_t firstItem, data::TimePoint now) {
    std::vector<UA_MonitoredItemCreateRequest> requests;
    std::vector<void*> contexts;
    std::vector<UA_Client_DataChangeNotificationCallback> callbacks;
    std::vector<UA_Client_DeleteMonitoredItemCallback> deleteCallbacks(nodes.size(), nullptr);
    requests.reserve(nodes.size());
    contexts.reserve(nodes.size());
    callbacks.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        requests.push_back(nodes[i]->monitoredItemRequest());
        contexts.push_back(items_.itemContext(firstItem + i));
        callbacks.push_back(MonitoredItems::callback());
    }
    UA_CreateMonitoredItemsRequest request;
    UA_CreateMonitoredItemsRequest_init(&request);
    request.subscriptionId = subscriptionId_;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
    request.itemsToCreate = requests.data(); // borrowed, never cleared
    request.itemsToCreateSize = requests.size();
    UA_CreateMonitoredItemsResponse response = UA_Client_MonitoredItems_createDataChanges(
        client_.get(), request, contexts.data(), callbacks.data(), deleteCallbacks.data());
    // A busy server may answer a large batch after the time-out; its nodes would stay Bad until
    // the next reconnect. Once more with more time; items the server made for the lost answer
    // are deleted with the subscription.
    if (response.responseHeader.serviceResult == UA_STATUSCODE_BADTIMEOUT && sessionUp()) {
        UA_CreateMonitoredItemsResponse_clear(&response);
        request.requestHeader.timeoutHint =
            kCreateRetryTimeoutFactor * UA_Client_getConfig(client_.get())->timeout;
        response = UA_Client_MonitoredItems_createDataChanges(
            client_.get(), request, contexts.data(), callbacks.data(), deleteCallbacks.data());
    }
    const UA_StatusCode service = response.responseHeader.serviceResult;
    const bool answered = service == UA_STATUSCODE_GOOD && response.resultsSize == nodes.size();
    if (service == UA_STATUSCODE_BADTOOMANYOPERATIONS && nodes.size() > 1) {
        UA_CreateMonitoredItemsResponse_clear(&response);
        const std::size_t half = nodes.size() / 2;
        createMonitoredItems(nodes.first(half), firstItem, now);
        createMonitoredItems(nodes.subspan(half), firstItem + half, now);
        return;
    }
    // Each node shows its own result, or the request's failure, as a request of its own would.
    const UA_StatusCode failure =
        service != UA_STATUSCODE_GOOD ? service : UA_STATUSCODE_BADUNEXPECTEDERROR;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        diagnostics_.guard([&] {
            if (answered)
                nodes[i]->monitoredItemCreated(response.results[i].statusCode,
                                               response.results[i].monitoredItemId, now);
            else
                nodes[i]->monitoredItemCreated(failure, 0, now);
        });
    }
    UA_CreateMonitoredItemsResponse_clear(&response);
}

void ConnectionWorker::configureClient(UA_ClientConfig& config) {
    // The event loop and the security policies keep the logger's address, so it is silenced in
    // place; its own clear still frees it.
    if (config.logging != nullptr) {
        config.logging->log = &silentLog;
        config.logging->context = nullptr;
    }
    // Lets the stack's callbacks report failures the way this connection does.
    config.clientContext = &diagnostics_;

    // Reconnecting is the host's decision (the reconnect task). Left on, the stack retries by
    // itself inside run_iterate and spins while the server is away; connectBounded allows the
    // reopens that a connect itself needs.
    config.noReconnect = true;
    // A server that keeps the connection open but stops answering would otherwise leave the
    // values Good until the operating system gives up on the socket.
    config.subscriptionInactivityCallback = &MonitoredItems::onInactivity;
    const ConnectionSettings& settings = *settings_;
    if (settings.securityMode) config.securityMode = *settings.securityMode;
    if (settings.securityPolicy)
        setString(config.securityPolicyUri, describe(*settings.securityPolicy).uri);
    // Most servers name no policy for a token, which then signs with the channel's. A login
    // policy that the stack must match would refuse every endpoint of another channel policy,
    // so it only picks the channel where the model leaves that open; otherwise the selected
    // endpoint decides.
    if (settings.userAuthenticationSecurityPolicy && !settings.securityPolicy)
        setString(config.authSecurityPolicyUri,
                  describe(*settings.userAuthenticationSecurityPolicy).uri);
    config.outStandingPublishRequests = settings.publishRequests;
    setString(config.clientDescription.applicationUri, settings.applicationUri);
    serverCheck_ = ServerCheck{};
    serverCheck_.material = &material_;
    serverCheck_.client = client_.get();
    if (const SecurityMaterial* own = clientMaterial()) {
        configureSecurity(config, *own, serverCheck_);
        // The throwaway key only encrypts the password: a server trusts no channel signed with
        // it, so the channel stays unsecured.
        if (own != &material_) {
            config.securityMode = UA_MESSAGESECURITYMODE_NONE;
            setString(config.securityPolicyUri, describe(SecurityPolicy::kNone).uri);
        }
    }

    switch (settings.userAuthentication) {
    case UserAuthentication::kUserName: {
        auto* token = UA_UserNameIdentityToken_new();
        if (token == nullptr) throw std::system_error(makeErrorCode(Errc::kUserNameToken));
        // Owned by the configuration from here on, so a failure below leaks nothing.
        UA_ExtensionObject_clear(&config.userIdentityToken);
        UA_ExtensionObject_setValue(&config.userIdentityToken, token,
                                    &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]);
        token->userName = UA_String_fromChars(settings.userName.c_str());
        token->password = UA_String_fromChars(settings.password.c_str());
        break;
    }
    case UserAuthentication::kCertificate: {
        auto* token = UA_X509IdentityToken_new();
        if (token == nullptr) throw std::system_error(makeErrorCode(Errc::kCertificateToken));
        UA_ExtensionObject_clear(&config.userIdentityToken);
        UA_ExtensionObject_setValue(&config.userIdentityToken, token,
                                    &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN]);
        const UA_ByteString certificate{material_.clientCertificate.size(),
                                        const_cast<UA_Byte*>(material_.clientCertificate.data())};
        if (UA_ByteString_copy(&certificate, &token->certificateData) != UA_STATUSCODE_GOOD)
            throw std::system_error(makeErrorCode(Errc::kCertificateToken));
        // The token is signed with a user-token policy; configureSecurity added the offered ones.
        break;
    }
    case UserAuthentication::kNone: break;
    }
    // Last: the user-token policies are complete now.
    tokenCheck_.install(*client_, settings.serverCertificate.has_value());
}

const SecurityMaterial* ConnectionWorker::clientMaterial() {
    const ConnectionSettings& settings = *settings_;
    if (!settings.clientCertificate.empty()) return &material_;
    if (settings.userAuthentication != UserAuthentication::kUserName) return nullptr;
    if (!throwawayTried_) {
        throwawayTried_ = true;
        try {
            const ThrowawayKey key(settings.applicationUri);
            SecurityMaterial& made = throwaway_.emplace();
            made.clientCertificate.assign(key.certificate().begin(), key.certificate().end());
            made.privateKey.assign(key.privateKey().begin(), key.privateKey().end());
            made.offeredPolicies = ssl::offeredPolicies(made.clientCertificate);
        } catch (const std::exception& e) {
            throwaway_.reset();
            diagnostics_.warning(fmt::format("OPC UA client \"{}\" {}; a server that wants the "
                                             "password encrypted refuses the login",
                                             key_, e.what()));
        }
    }
    return throwaway_ ? &*throwaway_ : nullptr;
}

void ConnectionWorker::reportServerCertificate() {
    if (tokenCheck_.unchecked() && !uncheckedReported_) {
        uncheckedReported_ = true;
        diagnostics_.warning(fmt::format(
            "OPC UA client \"{}\" encrypted its password for a server certificate that was not "
            "checked; configure \"serverCertificate\" so that only that server can read the "
            "password",
            key_));
    }
    if (serverCheck_.refusedStatus == UA_STATUSCODE_GOOD) return;
    const auto refused =
        RefusedCertificate::of(serverCheck_.refusedChain, serverCheck_.refusedStatus);
    if (!refused) return;
    std::string seen = refused->summary().thumbprint + UA_StatusCode_name(refused->status());
    if (seen == lastRefusal_) return;
    lastRefusal_ = std::move(seen);
    diagnostics_.warning(
        refused->keep(settings_->certificateDirectory, key_, settings_->endpointUrl));
}

void ConnectionWorker::serve(const std::stop_token& stop) {
    UA_Client* client = client_.get();
    UA_SessionState session = UA_SESSIONSTATE_CLOSED;
    UA_StatusCode connectStatus = UA_STATUSCODE_GOOD;
    UA_Client_getState(client, nullptr, &session, &connectStatus);
    status_ = connectStatus;
    if (session == UA_SESSIONSTATE_ACTIVATED) connected_ = true;
    const data::TimePoint now = data::now();
    diagnostics_.guard([&] { publishState(now); });
    diagnostics_.guard([&] { connectedEvent_.raise(now); });

    while (!stop.stop_requested() && isGood(status_)) {
        items_.beginDelivery();
        status_ = UA_Client_run_iterate(client, kIterateTimeoutMs);
        items_.endDelivery();
        if (!sessionActivated())
            status_ = UA_STATUSCODE_BADDISCONNECT;
        else if (isGood(status_) && items_.ended() != UA_STATUSCODE_GOOD)
            // A session without its subscription serves no value; this ends it as a loss.
            status_ = items_.ended();
        drainWrites();
    }
}

void ConnectionWorker::lose() noexcept {
    items_.close();
    connected_ = false;
    const data::TimePoint now = data::now();
    diagnostics_.guard([&] { publishState(now); });
    forEachNode([&](AbstractNode& node) { diagnostics_.guard([&] { node.invalidate(now); }); });
    diagnostics_.guard([&] { disconnectedEvent_.raise(now); });
}

void ConnectionWorker::awaitReconnect() {
    std::unique_lock lock(reconnectMutex_);
    reconnectCondition_.wait(lock, [this] { return reconnectRequested_; });
    // Cleared before the teardown, not after: a request made while it runs is kept for the
    // next wait, and the teardown runs without the lock, so a listener called from inside it
    // may run the reconnect task.
    reconnectRequested_ = false;
}

void ConnectionWorker::tearDown() noexcept {
    if (!client_) return;
    acceptingWrites_.store(false, std::memory_order_release);
    UA_Client* client = client_.get();
    // Only a node whose item this client made has anything to delete; after an attempt that
    // failed, nothing is deleted and nothing is reported.
    const auto forEachItem = [&](auto&& f) {
        forEachNode([&](AbstractNode& node) {
            if (node.monitoredItemId() != 0) f(node);
        });
    };
    if (sessionUp()) {
        // Writes the host was told were queued still reach the server, as they would have had
        // the connection gone on.
        const bool answering = drainWrites();
        // The server removes a deleted subscription's items with it: one request instead of one
        // per node, whose cost grows with the number of items in the stack and the server.
        const UA_StatusCode deleted =
            answering ? UA_Client_Subscriptions_deleteSingle(client, subscriptionId_)
                      : UA_STATUSCODE_BADTIMEOUT;
        if (deleted != UA_STATUSCODE_GOOD)
            forEachItem([&](AbstractNode&) { diagnostics_.monitoredItemDeletionFailed(deleted); });
        // A server that let a request time out would let the closing of the session time out
        // too; the stop waits for no second time-out.
        if (deleted == UA_STATUSCODE_BADTIMEOUT) UA_Client_disconnectSecureChannel(client);
    } else {
        // The session ended (or never began), so every delete must fail, and each synchronous
        // call would first try to connect again, a second or more per node. Report each as
        // failed at once, with the status that ended the session.
        forEachItem([&](AbstractNode&) { diagnostics_.monitoredItemDeletionFailed(lossReason()); });
    }
    discardWrites(lossReason());
    UA_Client_disconnect(client);
    client_.reset();
    items_.clear();
    forEachNode([](AbstractNode& node) { node.monitoredItemDeleted(); });
}

UA_StatusCode ConnectionWorker::lossReason() const noexcept {
    return isGood(status_) ? UA_STATUSCODE_BADSESSIONCLOSED : status_;
}

void ConnectionWorker::publishState(data::TimePoint time) {
    memory::WriteSentinel<memory::RawMemory> sentinel(dataBlock_);
    auto& record = sentinel.at<Data>(0);
    record.connectionStatus = status_;
    record.connectionStatusMessage = UA_StatusCode_name(status_);
    record.deviceState = connected_;
    record.writesCompleted = writeReport_.completed();
    record.lastWriteStatus = writeReport_.lastStatus();
    sentinel.commit(time);
}

bool ConnectionWorker::drainWrites() noexcept {
    const std::uint32_t before = writeReport_.completed();
    bool answering = true;
    // Once the session is gone (also while this drain runs), a synchronous write would first try
    // to connect again, a second or more each, and hold up the loss handling. What is left stays
    // queued, and the teardown discards it unsent.
    for (std::size_t sent = 0; sent < kMaxWritesPerDrain && sessionUp(); ++sent) {
        auto entry = writes_.pop();
        if (!entry) break;
        // The host was told "queued"; the server's answer goes to the report.
        const UA_StatusCode status = UA_Client_writeValueAttribute(
            client_.get(), entry->nodeId.get()->id(), &entry->value.get());
        writeReport_.finished(entry->nodeId.get()->id(), status, WriteReport::Clock::now());
        // Each further write would wait as long; they stay queued for the next drain, by which
        // time the server may answer or the session count as lost.
        if (status == UA_STATUSCODE_BADTIMEOUT) {
            answering = false;
            break;
        }
    }
    writeReport_.flush(WriteReport::Clock::now());
    publishWrites(before);
    return answering;
}

void ConnectionWorker::discardWrites(UA_StatusCode reason) noexcept {
    const std::uint32_t before = writeReport_.completed();
    while (auto entry = writes_.pop())
        writeReport_.finished(entry->nodeId.get()->id(), reason, WriteReport::Clock::now());
    publishWrites(before);
}

void ConnectionWorker::publishWrites(std::uint32_t completedBefore) noexcept {
    if (writeReport_.completed() == completedBefore) return;
    const data::TimePoint now = data::now();
    diagnostics_.guard([&] { publishState(now); });
}

bool ConnectionWorker::sessionActivated() const noexcept {
    UA_SessionState session = UA_SESSIONSTATE_CLOSED;
    UA_Client_getState(client_.get(), nullptr, &session, nullptr);
    return session == UA_SESSIONSTATE_ACTIVATED;
}

// The session state alone is not enough: the stack can still report it activated after an
// iteration failed (an event-loop error, a channel closed before its callback ran).
bool ConnectionWorker::sessionUp() const noexcept {
    return isGood(status_) && items_.ended() == UA_STATUSCODE_GOOD && sessionActivated();
}

} // namespace corvane::plugins::opcUaClient
