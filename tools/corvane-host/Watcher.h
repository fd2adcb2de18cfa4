#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "EventQueue.h"
#include "Output.h"
#include "corvane/data/ReadHandle.h"
#include "corvane/host/Model.h"
#include "corvane/process/Event.h"

namespace corvane::host {

// Watches a realized model: subscribes to every element's events and keeps read handles on the
// attributes worth showing. Event listeners run on plug-in threads; they read the data point
// there (so the line shows the snapshot the event belongs to) and hand it to the queue. Every
// other member is for the printing thread alone.
class Watcher {
public:
    // After Model::realize: read handles on memory exist only from then on.
    Watcher(const Model& model, std::shared_ptr<EventQueue> queue);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    const std::vector<std::string>& connections() const noexcept { return connectionPaths_; }
    const std::vector<std::string>& dataPoints() const noexcept { return pointPaths_; }

    // The current state of every data point, in model order.
    std::vector<ValueSample> readDataPoints() const;
    // Connections whose state differs from what the last call returned (all on the first call).
    std::vector<ConnectionState> pollConnections();
    // Data points whose quality or status differs from what was last shown. A lost connection
    // marks its nodes Bad without a changed event; this is how that gets shown.
    std::vector<ValueSample> pollDataPoints();
    // Whether a sample from an event shows something new; remembers it as shown. A poll may
    // already have shown the same snapshot.
    bool isNew(const ValueSample& sample);

    struct Unreachable {
        std::string element;
        std::string endpointUrl; // the element's "endpointUrl", else its path
        std::string status;
    };
    // Connections whose status is Bad.
    std::vector<Unreachable> unreachable() const;

    // Before Model::teardown: drops the read handles and the changed-event subscriptions, which
    // may share ownership of elements. The connected/disconnected subscriptions stay, so that a
    // disconnect during teardown is still shown; they own nothing.
    void releaseElements();

private:
    struct PointProbe;
    struct ConnectionProbe;

    void watch(const Model::Entry& entry);

    std::shared_ptr<EventQueue> queue_;
    std::vector<std::shared_ptr<const PointProbe>> points_;
    std::vector<std::unique_ptr<ConnectionProbe>> connectionProbes_;
    std::vector<std::string> connectionPaths_;
    std::vector<std::string> pointPaths_;
    std::vector<process::Event::Subscription> changedSubscriptions_;
    std::vector<process::Event::Subscription> lifecycleSubscriptions_;

    using Shown = std::tuple<std::optional<data::Value>, std::optional<data::Quality>,
                             std::optional<std::uint32_t>, std::optional<data::TimePoint>>;
    std::map<std::string, Shown> shown_;
};

} // namespace corvane::host
