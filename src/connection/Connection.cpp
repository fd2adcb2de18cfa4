/*
 * Gives the host one client connection whose ConnectionWorker does the work: load fills the
 * settings the worker shares, realize passes it the element's key, prepare starts it, and cleanup
 * or the destructor stops it. Children are made here and registered with the worker. Events, the
 * reconnect task and read handles are handed out as aliasing pointers that share ownership of the
 * Connection.
 */
#include "connection/Connection.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Definitions.h"
#include "base/ElementClasses.h"
#include "connection/ConnectionWorker.h"
#include "node/ArrayNode.h"
#include "node/Node.h"

namespace corvane::plugins::opcUaClient {

// Read handles address the record's fields by offset.
static_assert(std::is_standard_layout_v<ConnectionWorker::PublishedState>);

void Connection::reconnectTask::operational() { connection_->requestReconnect(); }

// settings_ is declared before worker_, so it is made before the worker is given it; reordering
// those members would break that.
Connection::Connection()
    : settings_(std::make_shared<ConnectionSettings>()), reconnectTask(this),
      worker_(std::make_shared<ConnectionWorker>(settings_)) {}

// A connection released on its worker's own thread hands the thread to the reaper (see
// ConnectionWorker).
Connection::~Connection() { worker_->stop(); }

std::shared_ptr<skill::Element>
Connection::createChildElement(const skill::Element::Class& elementClass,
                               skill::ElementFactory& factory) {
    std::shared_ptr<skill::Element> child;
    std::shared_ptr<AbstractNode> node;
    // Classes match by address; any other class yields null and registers nothing.
    if (&elementClass == &nodeClass()) {
        auto made = factory.make<Node>(worker_->writePort());
        node = made;
        child = std::move(made);
    } else if (&elementClass == &arrayNodeClass()) {
        auto made = factory.make<ArrayNode>();
        node = made;
        child = std::move(made);
    } else {
        return nullptr;
    }
    // The worker's node list holds weak pointers, so the child returned here is what keeps the
    // node alive.
    worker_->addNode(node);
    return child;
}

bool Connection::forEachAttribute(const model::ForEachAttributeFunction& visitor) {
    // Stops at the first visitor that returns true and reports true; returns false once every
    // attribute was visited.
    for (const model::Attribute* attribute : kConnectionAttributes)
        if (visitor(*attribute)) return true;
    return false;
}

bool Connection::forEachEvent(const model::ForEachEventFunction& visitor) {
    const auto self = shared_from_this();
    // The || skips the disconnected event once the visitor returns true for the connected one.
    return visitor(process::Event::kConnected,
                   std::shared_ptr<process::Event>(self, &worker_->connectedEvent())) ||
           visitor(process::Event::kDisconnected,
                   std::shared_ptr<process::Event>(self, &worker_->disconnectedEvent()));
}

bool Connection::forEachTask(const model::ForEachTaskFunction& visitor) {
    return visitor(process::Task::kReconnect,
                   std::shared_ptr<process::Task>(shared_from_this(), &reconnectTask));
}

std::optional<data::ReadHandle> Connection::makeReadHandle(const model::Attribute& attribute) {
    using data::ReadHandle;
    using State = ConnectionWorker::PublishedState;
    // The user name and endpoint URL are fixed after load, so their handles read the settings'
    // strings as constants.
    if (attribute == kUserName)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::string>(shared_from_this(), &settings_->userName));
    if (attribute == kEndpointUrl)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::string>(shared_from_this(), &settings_->endpointUrl));

    const bool inBlock = attribute == kConnectionStatus || attribute == kConnectionStatusMessage ||
                         attribute == model::Attribute::kDeviceState ||
                         attribute == kWritesCompleted || attribute == kLastWriteStatus;
    if (!inBlock) return std::nullopt;
    const auto& dataBlock = worker_->dataBlock();
    // Before the worker's realize creates the block, these attributes read as not available.
    if (!dataBlock) return ReadHandle(ReadHandle::Error::kNotAvailable);
    const auto& block = dataBlock.state();
    // Each handle's type must match its PublishedState field.
    if (attribute == kConnectionStatus)
        return ReadHandle::overBlock<std::uint32_t>(block, offsetof(State, connectionStatus));
    if (attribute == kConnectionStatusMessage)
        return ReadHandle::overBlock<std::string>(block, offsetof(State, connectionStatusMessage));
    if (attribute == kWritesCompleted)
        return ReadHandle::overBlock<std::uint32_t>(block, offsetof(State, writesCompleted));
    if (attribute == kLastWriteStatus)
        return ReadHandle::overBlock<std::uint32_t>(block, offsetof(State, lastWriteStatus));
    // Only kDeviceState is left here.
    return ReadHandle::overBlock<bool>(block, offsetof(State, deviceState));
}

skill::ElementCategory Connection::category() const { return skill::ElementCategory::kDevice; }

void Connection::realize() { worker_->realize(primaryKey()); }

void Connection::prepare() { worker_->start(); }

// The destructor stops again; the worker's stop returns at once when its thread is not joinable,
// so that second call does nothing.
void Connection::cleanup() { worker_->stop(); }

void Connection::requestReconnect() { worker_->requestReconnect(); }

const std::forward_list<std::weak_ptr<AbstractNode>>& Connection::nodeList() const noexcept {
    return worker_->nodes();
}

void Connection::setDiagnostics(Diagnostics diagnostics) {
    worker_->setDiagnostics(std::move(diagnostics));
}

void Connection::setClock(std::shared_ptr<const Clock> clock) {
    worker_->setClock(std::move(clock));
}

// The worker shares this settings object, so what load reads is what the worker connects with.
void Connection::load(utils::json::decoder::Object& config, config::Context& context) {
    settings_->read(config, context);
}

} // namespace corvane::plugins::opcUaClient
