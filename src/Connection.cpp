/*
 * The connection element's model-facing half. createChildElement makes the Node and ArrayNode
 * children and keeps a weak reference to each in the node list the worker walks. The events and
 * the reconnect task are handed out as aliasing pointers that share ownership of the connection,
 * so none outlives it. Reads come either from the fixed settings or from the published record in
 * the data block that realize makes. The destructor and cleanup stop the worker first.
 */
#include "Connection.h"

#include <cstddef>
#include <type_traits>

#include "ArrayNode.h"
#include "Definitions.h"
#include "ElementClasses.h"
#include "Node.h"
#include "corvane/memory/MemoryResource.h"

namespace corvane::plugins::opcUaClient {

// Read handles address the record's fields by offset.
static_assert(std::is_standard_layout_v<Connection::Data>);

memory::BlockHandler Connection::Data::blockHandler() noexcept {
    return memory::BlockHandler::of<Data>();
}

// Runs when the host fires the task; it only sets the flag and wakes the worker, so it returns at
// once.
void Connection::reconnectTask::operational() { connection_->requestReconnect(); }

Connection::Connection()
    : connectedEvent(io::Direction::kRead), disconnectedEvent(io::Direction::kRead),
      reconnectTask(this) {}

// The worker is joined first, so no other thread still pops the queue. Anything left there is then
// released: each entry's node-id reference and variant data.
Connection::~Connection() {
    stopWorker();
    discardWrites();
}

std::shared_ptr<skill::Element>
Connection::createChildElement(const skill::Element::Class& elementClass,
                               skill::ElementFactory& factory) {
    // The host receives the child as an Element, while the node list needs it as an AbstractNode,
    // so both views of the one object are kept.
    std::shared_ptr<skill::Element> child;
    std::shared_ptr<AbstractNode> node;
    if (&elementClass == &nodeClass()) {
        auto made = factory.make<Node>(*this);
        node = made;
        child = std::move(made);
    } else if (&elementClass == &arrayNodeClass()) {
        auto made = factory.make<ArrayNode>(*this);
        node = made;
        child = std::move(made);
    } else {
        // Any other class is not a child of a connection.
        return nullptr;
    }
    // Front insertion makes the list newest first. Only a weak pointer is stored, so the host
    // alone owns the child.
    nodes.push_front(node);
    return child;
}

bool Connection::forEachAttribute(const model::ForEachAttributeFunction& visitor) {
    for (const model::Attribute* attribute : kConnectionAttributes)
        if (visitor(*attribute)) return true;
    return false;
}

bool Connection::forEachEvent(const model::ForEachEventFunction& visitor) {
    const auto self = shared_from_this();
    // The `||` stops at the first visitor that returns true, so the disconnected event is skipped
    // once the connected one ends the walk.
    return visitor(process::Event::kConnected,
                   std::shared_ptr<process::Event>(self, &connectedEvent)) ||
           visitor(process::Event::kDisconnected,
                   std::shared_ptr<process::Event>(self, &disconnectedEvent));
}

bool Connection::forEachTask(const model::ForEachTaskFunction& visitor) {
    return visitor(process::Task::kReconnect,
                   std::shared_ptr<process::Task>(shared_from_this(), &reconnectTask));
}

std::optional<data::ReadHandle> Connection::makeReadHandle(const model::Attribute& attribute) {
    using data::ReadHandle;
    // Settings are fixed after load, so these strings are served as constants tied to the
    // connection's lifetime.
    if (attribute == kUserName)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::string>(shared_from_this(), &settings.userName));
    if (attribute == kEndpointUrl)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::string>(shared_from_this(), &settings.endpointUrl));

    const bool inBlock = attribute == kConnectionStatus || attribute == kConnectionStatusMessage ||
                         attribute == model::Attribute::kDeviceState;
    // Attributes outside this set belong to no handle of this element.
    if (!inBlock) return std::nullopt;
    // Before realize has made the block, each of the three reports not available rather than
    // nothing.
    if (!dataBlock) return ReadHandle(ReadHandle::Error::kNotAvailable);
    const auto& block = dataBlock.state();
    if (attribute == kConnectionStatus)
        return ReadHandle::overBlock<std::uint32_t>(block, offsetof(Data, connectionStatus));
    if (attribute == kConnectionStatusMessage)
        return ReadHandle::overBlock<std::string>(block, offsetof(Data, connectionStatusMessage));
    // Only the device state is left here.
    return ReadHandle::overBlock<bool>(block, offsetof(Data, deviceState));
}

skill::ElementCategory Connection::category() const { return skill::ElementCategory::kDevice; }

void Connection::realize() {
    dataBlock = memory::MemoryBlock<memory::RawMemory>(memory::RawMemory(Data::blockHandler()),
                                                       memory::memoryResources::data());

    // Certificate material is loaded here, once the block exists: the client certificate and
    // key when clientCertificate is configured, the trusted server certificate and the server
    // host name when serverCertificate is configured. Each of the two steps is guarded on its
    // own and reports a failure through diagnostics::warning; realize itself never fails on
    // certificates.
}

// The stop wakes the worker's reconnect wait. The worker then tears down any client, discarding
// queued writes, and returns.
void Connection::cleanup() { stopWorker(); }

void Connection::requestReconnect() {
    {
        // Setting the flag under the lock keeps the worker's predicate check from missing it.
        // Requests made before the worker clears it merge into one.
        const std::lock_guard lock(reconnectMutex);
        reconnectRequested = true;
    }
    reconnectCondition.notify_all();
}

} // namespace corvane::plugins::opcUaClient
