#include "TestServer.h"

#include "LoopbackPort.h"

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/server.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

// open62541 is built with UA_MULTITHREADING == 100: every public server function takes the
// event-loop and service locks, and UA_Server_run_iterate holds them only while it dispatches a
// message or timer, not while it waits on the sockets. Test threads therefore call the server
// API directly while the server thread iterates; nothing is marshalled onto the server thread.

namespace corvane::testing {
namespace detail {

void throwIfBad(UA_StatusCode status, std::string_view what) {
    if (status != UA_STATUSCODE_GOOD) {
        throw std::runtime_error(fmt::format("{}: {}", what, UA_StatusCode_name(status)));
    }
}

} // namespace detail

namespace {

using detail::throwIfBad;

// Set while this thread writes through the server API, so onWrite can tell the test's own
// writes from a client's: the server runs the callback on the writing thread.
thread_local bool tLocalWrite = false;

class LocalWriteScope {
public:
    LocalWriteScope() noexcept { tLocalWrite = true; }
    ~LocalWriteScope() { tLocalWrite = false; }
    LocalWriteScope(const LocalWriteScope&) = delete;
    LocalWriteScope& operator=(const LocalWriteScope&) = delete;
};

UA_NodeId variableId(const std::string& name) noexcept { return examples::stringNodeId(name); }

} // namespace

Variant::Variant(const UA_Variant& source) {
    UA_Variant_init(&variant_);
    throwIfBad(UA_Variant_copy(&source, &variant_), "Variant copy");
}

Variant Variant::adopt(UA_Variant& source) noexcept {
    Variant result;
    result.variant_ = source;
    UA_Variant_init(&source);
    return result;
}

TestServer::TestServer() {
    reservationSocket_ = reserveLoopbackPort(port_);
    try {
        server_ = buildServer();
    } catch (...) {
        ::close(reservationSocket_);
        throw;
    }
}

TestServer::~TestServer() {
    {
        std::lock_guard lock(mutex_);
        stopLocked();
        server_.reset();
    }
    ::close(reservationSocket_);
}

std::string TestServer::endpointUrl() const { return fmt::format("opc.tcp://127.0.0.1:{}", port_); }

std::string TestServer::nodeId(std::string_view name) { return fmt::format("ns=1;s={}", name); }

bool TestServer::isRunning() const noexcept { return running_.load(); }

std::size_t TestServer::takeSubscriptions() {
    struct ClientDeleter {
        void operator()(UA_Client* client) const noexcept { UA_Client_delete(client); }
    };
    const std::unique_ptr<UA_Client, ClientDeleter> client(UA_Client_new());
    if (!client) throw std::bad_alloc();
    UA_ClientConfig* config = UA_Client_getConfig(client.get());
    if (config->logging != nullptr) config->logging->log = nullptr;
    throwIfBad(UA_Client_connect(client.get(), endpointUrl().c_str()), "takeSubscriptions connect");
    // The server numbers subscriptions from 1 up; ids that it does not know are refused singly.
    constexpr std::size_t kIdsTried = 1000;
    std::vector<UA_UInt32> ids(kIdsTried);
    for (std::size_t i = 0; i < kIdsTried; ++i) ids[i] = static_cast<UA_UInt32>(i + 1);
    UA_TransferSubscriptionsRequest request;
    UA_TransferSubscriptionsRequest_init(&request);
    request.subscriptionIds = ids.data(); // borrowed, never cleared
    request.subscriptionIdsSize = ids.size();
    request.sendInitialValues = false;
    UA_TransferSubscriptionsResponse response;
    __UA_Client_Service(client.get(), &request, &UA_TYPES[UA_TYPES_TRANSFERSUBSCRIPTIONSREQUEST],
                        &response, &UA_TYPES[UA_TYPES_TRANSFERSUBSCRIPTIONSRESPONSE]);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < response.resultsSize; ++i)
        if (response.results[i].statusCode == UA_STATUSCODE_GOOD) ++taken;
    const UA_StatusCode service = response.responseHeader.serviceResult;
    UA_TransferSubscriptionsResponse_clear(&response);
    throwIfBad(service, "takeSubscriptions");
    // Closing the session deletes what it took.
    UA_Client_disconnect(client.get());
    return taken;
}

std::size_t TestServer::sessionCount() const {
    std::lock_guard lock(mutex_);
    if (!server_ || !running_) return 0;
    return UA_Server_getStatistics(server_.get()).ss.currentSessionCount;
}

void TestServer::setUserNames(std::vector<UserLogin> logins, bool allowAnonymous) {
    std::lock_guard lock(mutex_);
    logins_ = std::move(logins);
    allowAnonymous_ = allowAnonymous;
    configChanged_ = true;
}

// CORVANE_TEST_SERVER_LOG=1 brings the server's log back when a test needs debugging.
void TestServer::setMaxMonitoredItemsPerCall(std::uint32_t limit, bool advertised) {
    std::lock_guard lock(mutex_);
    maxMonitoredItemsPerCall_ = limit;
    advertiseLimits_ = advertised;
    configChanged_ = true;
}

void TestServer::setSecurity(std::optional<ServerSecurity> security) {
    std::lock_guard lock(mutex_);
    security_ = std::move(security);
    configChanged_ = true;
}

TestServer::ServerPtr TestServer::buildServer() const {
    examples::ServerOptions options;
    options.security = security_;
    options.port = port_;
    options.logins = logins_;
    options.allowAnonymous = allowAnonymous_;
    if (const char* env = std::getenv("CORVANE_TEST_SERVER_LOG"); env && *env == '1') {
        options.logLevel = UA_LOGLEVEL_DEBUG;
    }
    ServerPtr server = examples::makeServer(options);
    // Lets takeSubscriptions move any session's subscriptions, whoever owns them.
    UA_Server_getConfig(server.get())->accessControl.allowTransferSubscription =
        [](UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_NodeId*, void*) {
            return UA_Boolean{true};
        };
    // Servers that limit their requests refuse a larger one with BadTooManyOperations.
    UA_Server_getConfig(server.get())->maxMonitoredItemsPerCall = maxMonitoredItemsPerCall_;
    if (!advertiseLimits_) {
        // As servers that keep their limits to themselves: clients learn them by refusal.
        UA_Server_deleteNode(
            server.get(),
            UA_NODEID_NUMERIC(
                0, UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXMONITOREDITEMSPERCALL),
            true);
    }
    return server;
}

void TestServer::addVariableNode(UA_Server* server, const std::string& name,
                                 const VariableDefinition& definition) {
    const UA_NodeId id = variableId(name);
    LocalWriteScope local;
    throwIfBad(examples::addVariable(server, {.name = name,
                                              .value = definition.initialValue.raw(),
                                              .writable = definition.writable,
                                              .anyType = definition.allowAnyType,
                                              .context = this}),
               fmt::format("TestServer: add {}", name));
    UA_ValueCallback callback{};
    callback.onWrite = &TestServer::onWrite;
    throwIfBad(UA_Server_setVariableNode_valueCallback(server, id, callback),
               fmt::format("TestServer: value callback of {}", name));
}

void TestServer::addVariable(const std::string& name, const UA_Variant& initialValue, bool writable,
                             bool allowAnyType) {
    std::lock_guard lock(mutex_);
    VariableDefinition definition{Variant(initialValue), writable, allowAnyType};
    addVariableNode(server_.get(), name, definition);
    variables_.insert_or_assign(name, std::move(definition));
}

void TestServer::removeVariable(const std::string& name) {
    std::lock_guard lock(mutex_);
    throwIfBad(UA_Server_deleteNode(server_.get(), variableId(name), true),
               fmt::format("TestServer: remove {}", name));
    variables_.erase(name);
}

void TestServer::setValue(const std::string& name, const UA_Variant& value) {
    std::lock_guard lock(mutex_);
    LocalWriteScope local;
    throwIfBad(UA_Server_writeValue(server_.get(), variableId(name), value),
               fmt::format("TestServer: set {}", name));
}

void TestServer::setDataValue(const std::string& name, const UA_DataValue& value) {
    std::lock_guard lock(mutex_);
    LocalWriteScope local;
    throwIfBad(UA_Server_writeDataValue(server_.get(), variableId(name), value),
               fmt::format("TestServer: set {}", name));
}

UA_Variant TestServer::readValue(const std::string& name) const {
    std::lock_guard lock(mutex_);
    UA_Variant value;
    UA_Variant_init(&value);
    throwIfBad(UA_Server_readValue(server_.get(), variableId(name), &value),
               fmt::format("TestServer: read {}", name));
    return value;
}

void TestServer::start() {
    std::lock_guard lock(mutex_);
    if (running_.load()) {
        return;
    }
    if (hasRun_ || configChanged_) {
        rebuildServer();
        configChanged_ = false;
    }
    // Started here rather than on the server thread, so that start() returns listening or throws.
    throwIfBad(UA_Server_run_startup(server_.get()), "TestServer: start");
    hasRun_ = true;
    running_.store(true);
    thread_ = std::thread([this, server = server_.get()] {
        // Each iteration waits at most 200 ms for network events, which bounds stop().
        while (running_.load()) {
            UA_Server_run_iterate(server, true);
        }
    });
}

void TestServer::stop() {
    std::lock_guard lock(mutex_);
    stopLocked();
}

void TestServer::stopLocked() {
    if (!running_.exchange(false)) {
        return;
    }
    thread_.join();
    // Closes the secure channels and the listening socket; clients see the connection drop.
    UA_Server_run_shutdown(server_.get());
}

void TestServer::restart() {
    stop();
    start();
}

// A restarted server process keeps its configuration and data, but no sessions or
// subscriptions; a new UA_Server with the same variables and values gives exactly that.
void TestServer::rebuildServer() {
    ServerPtr fresh = buildServer();
    for (const auto& [name, definition] : variables_) {
        UA_ReadValueId read;
        UA_ReadValueId_init(&read);
        read.nodeId = variableId(name);
        read.attributeId = UA_ATTRIBUTEID_VALUE;
        UA_DataValue value = UA_Server_read(server_.get(), &read, UA_TIMESTAMPSTORETURN_SOURCE);
        try {
            addVariableNode(fresh.get(), name, definition);
            LocalWriteScope local;
            throwIfBad(UA_Server_writeDataValue(fresh.get(), variableId(name), value),
                       fmt::format("TestServer: restore {}", name));
        } catch (...) {
            UA_DataValue_clear(&value);
            throw;
        }
        UA_DataValue_clear(&value);
    }
    server_ = std::move(fresh);
}

void TestServer::onWrite(UA_Server*, const UA_NodeId*, void*, const UA_NodeId* nodeId,
                         void* nodeContext, const UA_NumericRange*,
                         const UA_DataValue* data) noexcept {
    if (tLocalWrite || !nodeContext || nodeId->identifierType != UA_NODEIDTYPE_STRING) {
        return;
    }
    auto* self = static_cast<TestServer*>(nodeContext);
    try {
        RecordedWrite write{
            std::string(reinterpret_cast<const char*>(nodeId->identifier.string.data),
                        nodeId->identifier.string.length),
            Variant(data->value)};
        {
            std::lock_guard lock(self->writesMutex_);
            self->writes_.push_back(std::move(write));
        }
        self->writesChanged_.notify_all();
    } catch (...) {
        // A write that cannot be recorded shows up as a missing write in the test.
    }
}

std::vector<RecordedWrite> TestServer::writes() const {
    std::lock_guard lock(writesMutex_);
    return writes_;
}

bool TestServer::waitForWrites(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(writesMutex_);
    return writesChanged_.wait_for(lock, timeout, [&] { return writes_.size() >= count; });
}

void TestServer::clearWrites() {
    std::lock_guard lock(writesMutex_);
    writes_.clear();
}

} // namespace corvane::testing
