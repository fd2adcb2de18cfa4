#pragma once

#include <condition_variable>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include <open62541/types.h>

#include "base/Diagnostics.h"
#include "connection/ClientConfiguration.h"
#include "connection/Clock.h"
#include "connection/ConnectionSettings.h"
#include "connection/MonitoredItems.h"
#include "connection/SecurityMaterial.h"
#include "connection/ThreadReaper.h"
#include "connection/TokenCertificateCheck.h"
#include "connection/WriteReport.h"
#include "node/WritePort.h"
#include "corvane/data/Value.h"
#include "corvane/memory/MemoryBlock.h"
#include "corvane/process/Event.h"

struct UA_Client;

namespace corvane::plugins::opcUaClient {

class AbstractNode;
class AbstractNodeData;

// The run-time half of a connection: one thread that alone owns the OPC UA client of the
// current attempt, connects, serves the session, handles its loss and waits for the host's
// reconnect request; plus everything that thread publishes (the state block, the two events)
// and the port through which nodes hand it writes.
//
// The thread shares ownership of this object. A connection released on the thread itself (a
// listener dropping the last handle) therefore only asks it to stop and hands the thread to the
// plug-in's ThreadReaper; the thread finishes its teardown with everything it touches still
// alive, and the reaper waits for it before the library or the process goes.
class ConnectionWorker : public std::enable_shared_from_this<ConnectionWorker> {
public:
    // The state that read handles see: one record, replaced whole by each publication, so the
    // fields always belong together.
    struct PublishedState {
        std::uint32_t connectionStatus = UA_STATUSCODE_BAD;
        std::string connectionStatusMessage = "no data yet";
        bool deviceState = false;
        // Writes taken off the queue and finished (answered, failed or discarded), and the
        // status of the last of them, so that a host can learn a queued write's fate.
        std::uint32_t writesCompleted = 0;
        std::uint32_t lastWriteStatus = UA_STATUSCODE_GOOD;
    };
    using NodeList = std::forward_list<std::weak_ptr<AbstractNode>>;

    explicit ConnectionWorker(std::shared_ptr<const ConnectionSettings> settings);
    ~ConnectionWorker();
    ConnectionWorker(const ConnectionWorker&) = delete;
    ConnectionWorker& operator=(const ConnectionWorker&) = delete;

    // While the model loads, before start.
    void addNode(std::weak_ptr<AbstractNode> node) { nodes_.push_front(std::move(node)); }
    void setDiagnostics(Diagnostics diagnostics) { diagnostics_ = std::move(diagnostics); }
    // Where the thread takes its time from; the system's clocks unless replaced.
    void setClock(std::shared_ptr<const Clock> clock) { clock_ = std::move(clock); }
    const NodeList& nodes() const noexcept { return nodes_; }
    const Diagnostics& diagnostics() const noexcept { return diagnostics_; }

    // Creates the state block, so that read handles over it work from then on, then gathers the
    // certificate material. A certificate step that fails is a warning: the connection is
    // realized all the same and goes on without what that step would have provided.
    void realize(const std::string& key);
    // Starts the thread and returns once its first connection attempt has ended, either way.
    void start();
    // Ends the thread. Waits for it, except when called on the thread itself, which hands it to
    // the ThreadReaper instead.
    void stop() noexcept;

    // Shared by the nodes, which write through it without holding the connection.
    const std::shared_ptr<WritePort>& writePort() const noexcept { return writes_; }
    // Any thread: asks for a new attempt once the current session is over; does not wait.
    void requestReconnect();

    memory::MemoryBlock<memory::RawMemory>& dataBlock() noexcept { return dataBlock_; }
    process::Event& connectedEvent() noexcept { return connectedEvent_; }
    process::Event& disconnectedEvent() noexcept { return disconnectedEvent_; }

private:
    struct ClientDeleter {
        void operator()(UA_Client* client) const noexcept;
    };

    // The thread's steps, in the order they run; each is short and lets nothing escape that
    // would leave the state machine half-way.
    void run(std::stop_token stop) noexcept;
    bool attempt();
    bool connect();
    // What the server-certificate checks of the attempt found that the user must know.
    void reportServerCertificate();
    void serve(const std::stop_token& stop);
    void markLost() noexcept;
    void awaitReconnect();
    void tearDown() noexcept;
    // The status that ended the session, for what the teardown could not do.
    UA_StatusCode lossReason() const noexcept;

    void publishState(data::TimePoint time);
    // Sends queued writes while the session is up; false when one timed out.
    bool drainWrites() noexcept;
    // Releases what is left in the queue unsent, each reported with `reason`.
    void discardWrites(UA_StatusCode reason) noexcept;
    void publishWrites(std::uint32_t completedBefore) noexcept;
    bool sessionActivated() const noexcept;
    bool sessionUp() const noexcept;
    template <class F>
    void forEachNode(F&& f) {
        for (const auto& weak : nodes_)
            if (auto node = weak.lock()) f(*node);
    }

    const std::shared_ptr<const ConnectionSettings> settings_;
    NodeList nodes_;
    std::string key_;           // the element's name, set by realize
    SecurityMaterial material_; // filled by realize, read by the thread
    ServerCheck serverCheck_;   // the thread's: context of the server certificate check
    Diagnostics diagnostics_;
    // Not owned when it is the system's, which outlives every worker.
    std::shared_ptr<const Clock> clock_{std::shared_ptr<const Clock>(), &Clock::system()};
    ClientConfiguration configuration_{*settings_, material_, diagnostics_, key_}; // the thread's

    memory::MemoryBlock<memory::RawMemory> dataBlock_;
    process::Event connectedEvent_;
    process::Event disconnectedEvent_;

    // Open while a client exists, so that writes are worth queueing.
    const std::shared_ptr<WritePort> writes_ = std::make_shared<WritePort>();
    WriteReport writeReport_{diagnostics_, key_}; // the thread's

    // Carry a reconnect (or stop) request to the thread.
    std::mutex reconnectMutex_;
    std::condition_variable reconnectCondition_;
    bool reconnectRequested_ = false; // guarded by reconnectMutex_

    // Let start wait for the first attempt.
    std::mutex startMutex_;
    std::condition_variable startCondition_;
    bool firstAttemptDone_ = false; // guarded by startMutex_

    // The thread's own.
    std::unique_ptr<UA_Client, ClientDeleter> client_;
    UA_StatusCode status_ = UA_STATUSCODE_BAD;
    UA_UInt32 subscriptionId_ = 0;
    bool connected_ = false;
    // The value holders the current client's items deliver into, kept alive while it exists.
    MonitoredItems items_;
    // Stands before every use of a server certificate for a user token.
    TokenCertificateCheck tokenCheck_;
    bool uncheckedReported_ = false;
    // Thumbprint and status of the refusal last shown, so that each attempt does not repeat it.
    std::string lastRefusal_;

    std::jthread thread_;
    // The reaper's entry for thread_, made when it starts; empty once handed over.
    ThreadReaper::Parking parking_;
};

} // namespace corvane::plugins::opcUaClient
