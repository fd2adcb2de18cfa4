#include "connection/ConnectionWorker.h"

#include <algorithm>

#include <open62541/client.h>
#include <open62541/client_highlevel.h>
#include <open62541/client_subscriptions.h>

#include <fmt/format.h>

#include "base/ErrorCategory.h"
#include "connection/BoundedConnect.h"
#include "connection/ItemCreation.h"
#include "connection/PasswordEncryption.h"
#include "connection/RefusedCertificate.h"
#include "corvane/memory/MemoryResource.h"
#include "node/AbstractNode.h"

namespace corvane::plugins::opcUaClient {

namespace {

constexpr UA_UInt32 kIterateTimeoutMs = 100;
// Writes sent per run iteration at most, so that host threads writing without pause cannot
// keep the thread from its stop request.
constexpr std::size_t kMaxWritesPerDrain = 10 * WritePort::kCapacity;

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
        memory::RawMemory(memory::BlockHandler::of<PublishedState>()),
        memory::memoryResources::data());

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
    parking_.clear();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    parking_.push_back({.thread = {}, .finished = finished});
    thread_ = std::jthread([self = shared_from_this(), finished](std::stop_token stop) mutable {
        self->run(stop);
        // The worker may go here, on its own thread, when it outlived its connection.
        self.reset();
        finished->store(true, std::memory_order_release);
    });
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
    // for here; it holds this object, ends by itself after its teardown, and the reaper waits
    // for it before the library or the process goes.
    if (thread_.get_id() == std::this_thread::get_id()) {
        parking_.front().thread = std::move(thread_);
        ThreadReaper::instance().adopt(parking_);
    } else {
        thread_.join();
    }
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
                markLost();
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
    writes_->open();
    UA_Client* client = client_.get();
    configuration_.apply(*client, serverCheck_, tokenCheck_);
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
    const data::TimePoint now = clock_->now();
    diagnostics_.guard([&] { publishState(now); });
    if (!connected_) {
        UA_Client_disconnect(client);
        return false;
    }

    // The table is the subscription's context, so it stands before the subscription does.
    std::vector<std::shared_ptr<AbstractNode>> nodes;
    const bool tabled = diagnostics_.guard([&] {
        nodes = liveNodes(nodes_);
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

    diagnostics_.guard([&] {
        createMonitoredItems(ItemTarget{.client = *client,
                                        .subscriptionId = subscriptionId_,
                                        .items = items_,
                                        .diagnostics = diagnostics_,
                                        .sessionUp = [this] { return sessionUp(); }},
                             nodes, now);
    });
    return true;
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
    const data::TimePoint now = clock_->now();
    diagnostics_.guard([&] { publishState(now); });
    diagnostics_.guard([&] { connectedEvent_.raise(now); });

    while (!stop.stop_requested() && UA_StatusCode_isGood(status_)) {
        items_.beginDelivery();
        status_ = UA_Client_run_iterate(client, kIterateTimeoutMs);
        items_.endDelivery();
        if (!sessionActivated())
            status_ = UA_STATUSCODE_BADDISCONNECT;
        else if (UA_StatusCode_isGood(status_) && items_.ended() != UA_STATUSCODE_GOOD)
            // A session without its subscription serves no value; this ends it as a loss.
            status_ = items_.ended();
        drainWrites();
    }
}

void ConnectionWorker::markLost() noexcept {
    items_.close();
    connected_ = false;
    const data::TimePoint now = clock_->now();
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
    writes_->close();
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
    return UA_StatusCode_isGood(status_) ? UA_STATUSCODE_BADSESSIONCLOSED : status_;
}

void ConnectionWorker::publishState(data::TimePoint time) {
    memory::WriteSentinel<memory::RawMemory> sentinel(dataBlock_);
    auto& record = sentinel.at<PublishedState>(0);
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
        auto entry = writes_->take();
        if (!entry) break;
        // The host was told "queued"; the server's answer goes to the report.
        const UA_StatusCode status = UA_Client_writeValueAttribute(
            client_.get(), entry->nodeId.get()->id(), &entry->value.get());
        writeReport_.finished(entry->nodeId.get()->id(), status, clock_->steadyNow());
        // Each further write would wait as long; they stay queued for the next drain, by which
        // time the server may answer or the session count as lost.
        if (status == UA_STATUSCODE_BADTIMEOUT) {
            answering = false;
            break;
        }
    }
    writeReport_.flush(clock_->steadyNow());
    publishWrites(before);
    return answering;
}

void ConnectionWorker::discardWrites(UA_StatusCode reason) noexcept {
    const std::uint32_t before = writeReport_.completed();
    while (auto entry = writes_->take())
        writeReport_.finished(entry->nodeId.get()->id(), reason, clock_->steadyNow());
    publishWrites(before);
}

void ConnectionWorker::publishWrites(std::uint32_t completedBefore) noexcept {
    if (writeReport_.completed() == completedBefore) return;
    const data::TimePoint now = clock_->now();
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
    return UA_StatusCode_isGood(status_) && items_.ended() == UA_STATUSCODE_GOOD &&
           sessionActivated();
}

} // namespace corvane::plugins::opcUaClient
