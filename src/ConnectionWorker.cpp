// The connection's run-time half: the worker thread that alone owns the OPC UA client, and the
// write queue through which host threads reach it.
#include "Connection.h"

#include <exception>
#include <system_error>

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/client_subscriptions.h>

#include "Diagnostics.h"
#include "ErrorCategory.h"

namespace corvane::plugins::opcUaClient {

namespace {

constexpr UA_StatusCode kSeverityMask = 0xC0000000; // Uncertain or Bad
constexpr UA_UInt32 kIterateTimeoutMs = 100;

// The stack writes nothing of its own.
void silentLog(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) {}

void releaseValue(PendingWrite& entry) noexcept {
    UA_Variant_clear(&entry.value);
    entry.nodeId->release();
}

} // namespace

void Connection::prepare() {
    worker = std::jthread([this](std::stop_token stop) { run(stop); });
    std::unique_lock lock(startMutex);
    startCondition.wait(lock, [this] { return firstAttemptDone; });
}

void Connection::stopWorker() noexcept {
    if (!worker.joinable()) return;
    worker.request_stop();
    {
        std::lock_guard lock(reconnectMutex);
        reconnectRequested = true;
    }
    reconnectCondition.notify_all();
    worker.join();
}

std::error_code Connection::write(SharedNodeId& nodeId, const UA_Variant& value) {
    if (client.load(std::memory_order_acquire) == nullptr) {
        UA_Variant owned = value;
        UA_Variant_clear(&owned);
        return makeErrorCode(1);
    }
    nodeId.acquire();
    if (!pendingWrites.push(PendingWrite{&nodeId, value})) {
        PendingWrite refused{&nodeId, value};
        releaseValue(refused);
        return makeErrorCode(8);
    }
    return {};
}

void Connection::run(std::stop_token stop) {
    for (;;) {
        bool up = false;
        try {
            up = connect();
        } catch (const std::exception& e) {
            diagnostics::error(e);
        }
        {
            std::lock_guard lock(startMutex);
            firstAttemptDone = true;
        }
        startCondition.notify_one();

        if (up) {
            UA_Client* c = client.load(std::memory_order_relaxed);
            UA_SessionState session = UA_SESSIONSTATE_CLOSED;
            UA_StatusCode connectStatus = UA_STATUSCODE_GOOD;
            UA_Client_getState(c, nullptr, &session, &connectStatus);
            status = connectStatus;
            if (session == UA_SESSIONSTATE_ACTIVATED) connected = true;
            TimePoint now = data::now();
            publishState(now);
            connectedEvent.raise(now);

            while (!stop.stop_requested() && (status & kSeverityMask) == 0) {
                status = UA_Client_run_iterate(c, kIterateTimeoutMs);
                UA_Client_getState(c, nullptr, &session, nullptr);
                if (session != UA_SESSIONSTATE_ACTIVATED) status = UA_STATUSCODE_BADDISCONNECT;
                drainWrites(c);
            }

            connected = false;
            now = data::now();
            publishState(now);
            forEachNode([now](AbstractNode& node) { node.invalidate(now); });
            disconnectedEvent.raise(now);
        }

        std::unique_lock lock(reconnectMutex);
        reconnectCondition.wait(lock, [this] { return reconnectRequested; });
        if (UA_Client* c = client.load(std::memory_order_relaxed)) tearDown(c);
        reconnectRequested = false;
        if (stop.stop_requested()) return;
    }
}

bool Connection::connect() {
    UA_Client* c = UA_Client_new();
    if (c == nullptr) throw std::system_error(makeErrorCode(1));
    client.store(c, std::memory_order_release);
    configureClient(c);

    status = UA_Client_connect(c, settings.endpointUrl.c_str());
    if (status == UA_STATUSCODE_GOOD) {
        UA_SessionState session = UA_SESSIONSTATE_CLOSED;
        UA_Client_getState(c, nullptr, &session, &status);
        if (session == UA_SESSIONSTATE_ACTIVATED) connected = true;
    }
    const TimePoint now = data::now();
    publishState(now);
    if (!connected) {
        UA_Client_disconnect(c);
        return false;
    }

    // A failed creation leaves the id at 0; every item request then fails and shows its code.
    UA_CreateSubscriptionResponse response = UA_Client_Subscriptions_create(
        c, UA_CreateSubscriptionRequest_default(), nullptr, nullptr, nullptr);
    subscriptionId = response.subscriptionId;
    UA_CreateSubscriptionResponse_clear(&response);

    forEachNode([&](AbstractNode& node) { node.subscribe(c, subscriptionId, now); });
    return true;
}

void Connection::configureClient(UA_Client* c) {
    UA_ClientConfig* config = UA_Client_getConfig(c);
    if (config == nullptr) throw std::system_error(makeErrorCode(1));

    // The event loop and the security policies keep the logger's address, so it is silenced in
    // place; its own clear still frees it.
    if (config->logging != nullptr) {
        config->logging->log = &silentLog;
        config->logging->context = nullptr;
    }
    // Reconnecting is the host's decision (the reconnect task). Left on, the stack retries by
    // itself inside run_iterate and spins without waiting while the server is away.
    config->noReconnect = true;

    if (settings.securityMode) config->securityMode = *settings.securityMode;
    auto setString = [](UA_String& target, std::string_view text) {
        UA_String_clear(&target);
        UA_String source{text.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
        if (UA_String_copy(&source, &target) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    };
    if (settings.securityPolicy) setString(config->securityPolicyUri, *settings.securityPolicy);
    if (settings.userAuthenticationSecurityPolicy)
        setString(config->authSecurityPolicyUri, *settings.userAuthenticationSecurityPolicy);
    config->outStandingPublishRequests = settings.publishRequests;
    setString(config->clientDescription.applicationUri, settings.applicationUri);

    switch (settings.userAuthentication) {
    case UserAuthentication::kUserName: {
        auto* token = UA_UserNameIdentityToken_new();
        if (token == nullptr) throw std::system_error(makeErrorCode(3));
        token->userName = UA_String_fromChars(settings.userName.c_str());
        token->password = UA_String_fromChars(settings.password.c_str());
        UA_ExtensionObject_clear(&config->userIdentityToken);
        UA_ExtensionObject_setValue(&config->userIdentityToken, token,
                                    &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]);
        break;
    }
    case UserAuthentication::kCertificate:
        // Certificate material and the secured policies come with the security work.
        throw std::system_error(makeErrorCode(4));
    case UserAuthentication::kNone:
        break;
    }
}

void Connection::publishState(TimePoint time) {
    memory::WriteSentinel<memory::RawMemory> sentinel(dataBlock);
    auto& record = sentinel.at<Data>(0);
    record.connectionStatus = status;
    record.connectionStatusMessage = UA_StatusCode_name(status);
    record.deviceState = connected;
    sentinel.commit(time);
}

void Connection::drainWrites(UA_Client* c) {
    // Once the session is gone (also while this drain runs), a synchronous write would first try
    // to connect again, a second or more each, and hold up the loss handling. What is left stays
    // queued, and the teardown discards it unsent.
    const auto sessionUp = [&] {
        UA_SessionState session = UA_SESSIONSTATE_CLOSED;
        UA_Client_getState(c, nullptr, &session, nullptr);
        return (status & kSeverityMask) == 0 && session == UA_SESSIONSTATE_ACTIVATED;
    };
    // Writes pushed during the drain are sent in it too, but a bounded number per iteration, so
    // that host threads writing without pause cannot keep the worker from its stop request.
    constexpr std::size_t kMaxPerDrain = 10 * kWriteQueueCapacity;
    PendingWrite entry;
    for (std::size_t sent = 0; sent < kMaxPerDrain && sessionUp() && pendingWrites.pop(entry);
         ++sent) {
        // The server's answer is not reported back: success meant "queued".
        UA_Client_writeValueAttribute(c, entry.nodeId->id(), &entry.value);
        releaseValue(entry);
    }
}

void Connection::discardWrites() noexcept {
    PendingWrite entry;
    while (pendingWrites.pop(entry)) releaseValue(entry);
}

void Connection::tearDown(UA_Client* c) {
    UA_SessionState session = UA_SESSIONSTATE_CLOSED;
    UA_Client_getState(c, nullptr, &session, nullptr);
    if (session == UA_SESSIONSTATE_ACTIVATED) {
        forEachNode([&](AbstractNode& node) { node.unsubscribe(c, subscriptionId); });
    } else {
        // With the session gone every delete must fail, and each synchronous call would first
        // try to connect again (a second or more per node). Report each as failed at once.
        const UA_StatusCode reason =
            (status & kSeverityMask) != 0 ? status : UA_STATUSCODE_BADSESSIONCLOSED;
        forEachNode([reason](AbstractNode&) { diagnostics::monitoredItemDeletionFailed(reason); });
    }
    discardWrites();
    UA_Client_disconnect(c);
    client.store(nullptr, std::memory_order_release);
    UA_Client_delete(c);
}

} // namespace corvane::plugins::opcUaClient
