#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <forward_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <boost/lockfree/queue.hpp>
#include <open62541/client.h>
#include <open62541/types.h>

#include "AbstractNode.h"
#include "SharedNodeId.h"
#include "corvane/config/Context.h"
#include "corvane/memory/MemoryBlock.h"
#include "corvane/process/Event.h"
#include "corvane/process/Task.h"
#include "corvane/security/CertificatePaths.h"
#include "corvane/skill/Element.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::plugins::opcUaClient {

// One accepted write, waiting for the worker. A plain C record, as the lock-free queue needs:
// it holds one reference on the node id and owns the variant's data.
struct PendingWrite {
    SharedNodeId* nodeId;
    UA_Variant value;
};

// One OPC UA client connection to one server, with the Node and ArrayNode children it drives.
class Connection final : public skill::Element, public skill::EnableSharedFromThis<Connection> {
public:
    // The published state: one record in dataBlock, replaced whole by each publication, so the
    // three fields always belong together.
    struct Data {
        std::uint32_t connectionStatus = 0x80000000; // a UA_StatusCode
        std::string connectionStatusMessage = "no data yet";
        bool deviceState = false;

        static memory::BlockHandler blockHandler() noexcept;
    };

    enum class UserAuthentication : std::uint8_t {
        kNone = 0,
        kUserName = 1,
        kCertificate = 2,
    };

    // What load read from the model; fixed afterwards, so any thread reads it without a lock.
    struct Settings {
        std::string endpointUrl;
        std::string userName;
        std::string password;
        UserAuthentication userAuthentication = UserAuthentication::kNone;
        std::uint16_t publishRequests = 10;
        security::CertificatePaths clientCertificate;
        std::optional<std::filesystem::path> serverCertificate;
        std::optional<UA_MessageSecurityMode> securityMode;
        // One of the securityPolicyUri constants, or null when not configured.
        const std::string_view* securityPolicy = nullptr;
        const std::string_view* userAuthenticationSecurityPolicy = nullptr;
        std::string applicationUri;
    };

    // The host-scheduled task that asks for a new connection attempt. The member of the same
    // name below hides this type inside the class; the type is spelled `class reconnectTask`.
    class reconnectTask final : public process::Task {
    public:
        explicit reconnectTask(Connection* connection) noexcept : connection_(connection) {}
        void operational() override;

    private:
        Connection* connection_;
    };

    Connection();
    ~Connection() override;

    std::shared_ptr<skill::Element> createChildElement(const skill::Element::Class& elementClass,
                                                       skill::ElementFactory& factory) override;
    bool forEachAttribute(const model::ForEachAttributeFunction& visitor) override;
    bool forEachEvent(const model::ForEachEventFunction& visitor) override;
    bool forEachTask(const model::ForEachTaskFunction& visitor) override;
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute) override;
    skill::ElementCategory category() const override;
    void load(utils::json::decoder::Object& config, config::Context& context) override;
    void realize() override;
    // Starts the worker; returns once its first connection attempt has ended, either way.
    void prepare() override;
    // Stops the worker. The host cleans up every element before it releases any, and a handle
    // that the host still holds may keep this connection alive after its nodes are gone.
    void cleanup() override;

    // Any thread. Queues a value for the worker to send and takes over the variant's data in
    // every case. Error 1 before any client exists, 8 when ten writes are waiting; never blocks
    // and never allocates.
    std::error_code write(SharedNodeId& nodeId, const UA_Variant& value);

    // Any thread: asks the worker for a new attempt and wakes it; does not wait.
    void requestReconnect();

    const Settings& loadedSettings() const noexcept { return settings; }
    // Every Node and ArrayNode child, newest first.
    const std::forward_list<std::weak_ptr<AbstractNode>>& nodeList() const noexcept {
        return nodes;
    }

private:
    static constexpr std::size_t kWriteQueueCapacity = 10;

    // Security mode, policy and certificate must fit together; run at the end of load.
    void checkSecurity(const utils::json::decoder::Object& config) const;

    // Worker thread only.
    void run(std::stop_token stop);
    bool connect();
    void configureClient(UA_Client* c);
    void publishState(TimePoint time);
    void drainWrites(UA_Client* c);
    void tearDown(UA_Client* c);
    template <class F>
    void forEachNode(F&& f) {
        for (const auto& weak : nodes)
            if (auto node = weak.lock()) f(*node);
    }

    // Any thread that owns the connection.
    void discardWrites() noexcept;
    void stopWorker() noexcept;

    Settings settings;
    // Where "securityMode" and "securityPolicy" stood in the model, for located errors.
    utils::json::decoder::Location securityModeLocation;
    utils::json::decoder::Location securityPolicyLocation;

    // Filled while the model loads, before any worker runs.
    std::forward_list<std::weak_ptr<AbstractNode>> nodes;

    // Made by realize; written by the worker through a write sentinel, read through handles.
    memory::MemoryBlock<memory::RawMemory> dataBlock;
    process::Event connectedEvent;
    process::Event disconnectedEvent;

    // Carry a reconnect (or shutdown) request to the worker.
    std::mutex reconnectMutex;
    std::condition_variable reconnectCondition;
    bool reconnectRequested = false; // guarded by reconnectMutex

    class reconnectTask reconnectTask;

    // The worker's own state: the client of the current attempt (an atomic only so that write
    // can test whether one exists), the last status, the subscription and the session flag.
    std::atomic<UA_Client*> client{nullptr};
    UA_StatusCode status = 0x80000000;
    UA_UInt32 subscriptionId = 0;
    bool connected = false;

    // Let prepare wait for the first attempt.
    std::mutex startMutex;
    std::condition_variable startCondition;
    bool firstAttemptDone = false; // guarded by startMutex

    // Many host threads push, the worker pops. Fixed capacity: the storage exists from
    // construction on, so neither side allocates.
    boost::lockfree::queue<PendingWrite, boost::lockfree::capacity<kWriteQueueCapacity>>
        pendingWrites;

    // Last member: stopped (by the destructor) before anything it uses goes away.
    std::jthread worker;
};

} // namespace corvane::plugins::opcUaClient
