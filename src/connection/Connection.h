#pragma once

#include <forward_list>
#include <memory>
#include <optional>
#include <system_error>

#include "base/Diagnostics.h"
#include "connection/ConnectionSettings.h"
#include "corvane/config/Context.h"
#include "corvane/process/Task.h"
#include "corvane/skill/Element.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::plugins::opcUaClient {

class AbstractNode;
class Clock;
class ConnectionWorker;

// One OPC UA client connection to one server, with the Node and ArrayNode children it drives.
// The element is what host threads call; its worker does the rest on a thread of its own.
class Connection final : public skill::Element, public skill::EnableSharedFromThis<Connection> {
public:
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

    // Any thread: asks the worker for a new attempt and wakes it; does not wait.
    void requestReconnect();

    // Where failures that no caller can be told of go; standard error unless replaced, which
    // must happen before prepare.
    void setDiagnostics(Diagnostics diagnostics);
    // Where the worker takes its time from; the system's clocks unless replaced, which must
    // happen before prepare.
    void setClock(std::shared_ptr<const Clock> clock);

    const ConnectionSettings& loadedSettings() const noexcept { return *settings_; }
    // Every Node and ArrayNode child, newest first.
    const std::forward_list<std::weak_ptr<AbstractNode>>& nodeList() const noexcept;

private:
    std::shared_ptr<ConnectionSettings> settings_;

    class reconnectTask reconnectTask;
    std::shared_ptr<ConnectionWorker> worker_;
};

} // namespace corvane::plugins::opcUaClient
