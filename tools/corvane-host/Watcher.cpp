/*
 * Turns each model entry into probes and event subscriptions that report on its data points and
 * connections. watch looks up an element's attributes in one walk. It builds a PointProbe when the
 * element holds a value, and a ConnectionProbe when it has a connection status or device state. It
 * then subscribes to the element's events: a changed event pushes a freshly read ValueSample onto
 * the shared queue, and every other event pushes an EventNote. Callers can also read or poll all
 * probes; polling reports only what differs from the last report, kept in shown_ for points and in
 * each probe's last for connections. releaseElements drops the changed subscriptions and all
 * probes, while lifecycle subscriptions stay until destruction.
 */
#include "Watcher.h"

#include <fmt/format.h>
#include <open62541/types.h>

#include "PluginFacts.h"
#include "Snapshot.h"
#include "corvane/model/Attribute.h"
#include "corvane/skill/Element.h"

namespace corvane::host {
namespace {

using opcUaPlugin::connection::kEndpointUrl;
constexpr std::string_view kConnectionStatus = opcUaPlugin::connection::kStatus;
constexpr std::string_view kConnectionStatusMessage = opcUaPlugin::connection::kStatusMessage;
constexpr std::string_view kValueStatus = opcUaPlugin::value::kStatus;
constexpr std::string_view kValueStatusMessage = opcUaPlugin::value::kStatusMessage;
using opcUaPlugin::value::kServerTime;

// The element's first attribute of each wanted name, found in one walk.
std::map<std::string_view, model::Attribute>
attributesByName(skill::Element& element, std::initializer_list<std::string_view> names) {
    // The keys are copies of the given views, so the names' characters must outlive the map; a
    // later attribute with a name already found is ignored.
    std::map<std::string_view, model::Attribute> found;
    element.forEachAttribute([&](const model::Attribute& attribute) {
        for (auto name : names)
            if (attribute.name == name && !found.count(name)) found.emplace(name, attribute);
        return false;
    });
    return found;
}

std::optional<data::ReadHandle> handleFor(skill::Element& element,
                                          const std::map<std::string_view, model::Attribute>& found,
                                          std::string_view name) {
    const auto it = found.find(name);
    // An absent attribute yields no handle rather than an error, so a probe can hold any subset of
    // handles.
    if (it == found.end()) return std::nullopt;
    return element.makeReadHandle(it->second);
}

std::string_view readErrorText(data::ReadHandle::Error error) {
    switch (error) {
    case data::ReadHandle::Error::kNone: return "no error";
    case data::ReadHandle::Error::kUnknownAttribute: return "unknown attribute";
    case data::ReadHandle::Error::kTypeMismatch: return "type mismatch";
    case data::ReadHandle::Error::kNotConnected: return "not connected";
    case data::ReadHandle::Error::kNotAvailable: return "not available yet";
    }
    // Covers error values outside the listed enumerators.
    return "unreadable";
}

std::optional<std::string> readText(const std::optional<data::ReadHandle>& handle) {
    // Reads through a one-slot snapshot, and the handle lives only for this call.
    return Snapshot<1>({handleOf(handle)}).as<std::string>(0);
}

std::string eventName(const process::Event::Role& role) {
    // Connected and disconnected get fixed lower-case names; any other role keeps its own name.
    if (role == process::Event::kConnected) return "connected";
    if (role == process::Event::kDisconnected) return "disconnected";
    return std::string(role.name);
}

} // namespace

struct Watcher::PointProbe {
    std::string path;
    std::string dataType;
    std::optional<data::ReadHandle> value, quality, status, statusMessage, sourceTime, serverTime,
        updateTime;

    ValueSample read(data::TimePoint time) const {
        // The enumerators are the slots in the snapshot, so their order must follow the list of
        // handles passed to it.
        enum { kValue, kQuality, kStatus, kMessage, kSource, kServer, kUpdate, kCount };
        // All seven handles are read in one snapshot and stamped with the same time.
        const Snapshot<kCount> got({handleOf(value), handleOf(quality), handleOf(status),
                                    handleOf(statusMessage), handleOf(sourceTime),
                                    handleOf(serverTime), handleOf(updateTime)});
        ValueSample s;
        s.time = time;
        s.element = path;
        s.dataType = dataType;
        s.value = got.value(kValue);
        // There are two error cases: the element has no value attribute at all, or it has one
        // whose read failed, which the handle's error then describes.
        if (!value)
            s.valueError = "no readable value";
        else if (!s.value)
            s.valueError = std::string(readErrorText(got.error(kValue)));
        s.quality = got.as<data::Quality>(kQuality);
        s.statusCode = got.code(kStatus);
        // A missing status message becomes an empty string, not an absent one.
        s.status = got.as<std::string>(kMessage).value_or("");
        s.sourceTime = got.as<data::TimePoint>(kSource);
        s.serverTime = got.as<data::TimePoint>(kServer);
        s.updateTime = got.as<data::TimePoint>(kUpdate);
        return s;
    }
};

struct Watcher::ConnectionProbe {
    std::string path;
    std::string endpointUrl;
    std::optional<data::ReadHandle> status, statusMessage, deviceState;
    // The state that pollConnections last reported; it is empty until the first poll.
    std::optional<ConnectionState> last;

    ConnectionState read(data::TimePoint time) const {
        enum { kStatus, kMessage, kDeviceState, kCount };
        const Snapshot<kCount> got(
            {handleOf(status), handleOf(statusMessage), handleOf(deviceState)});
        ConnectionState s;
        s.time = time;
        s.element = path;
        s.statusCode = got.code(kStatus);
        s.status = got.as<std::string>(kMessage).value_or("");
        s.deviceState = got.as<bool>(kDeviceState);
        return s;
    }
};

Watcher::Watcher(const Model& model, std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {
    // Entries are watched in the model's order, and points_ keeps that order for readDataPoints.
    for (const auto& entry : model.entries()) watch(*entry);
}

Watcher::~Watcher() {
    // releaseElements leaves the lifecycle subscriptions in place, so they are cleared here after
    // it.
    releaseElements();
    lifecycleSubscriptions_.clear();
}

void Watcher::watch(const Model::Entry& entry) {
    skill::Element& element = *entry.element;
    const std::string_view valueName = model::Attribute::kValue.name;
    const std::string_view deviceStateName = model::Attribute::kDeviceState.name;
    const auto found = attributesByName(
        element,
        {valueName, model::Attribute::kQuality.name, kValueStatus, kValueStatusMessage,
         model::Attribute::kSourceTime.name, kServerTime, model::Attribute::kUpdateTime.name,
         kConnectionStatus, kConnectionStatusMessage, deviceStateName, kEndpointUrl});

    std::shared_ptr<PointProbe> point;
    // A point is built for a data point or for any element with a value attribute. Its type comes
    // from the value attribute first, and from the data point otherwise.
    if (element.doAsDataPoint() || found.count(valueName)) {
        point = std::make_shared<PointProbe>();
        point->path = entry.path;
        if (const auto it = found.find(valueName); it != found.end())
            point->dataType = std::string(it->second.dataType->name());
        else if (auto* dataPoint = element.doAsDataPoint())
            point->dataType = std::string(dataPoint->dataType().name());
        point->value = handleFor(element, found, valueName);
        point->quality = handleFor(element, found, model::Attribute::kQuality.name);
        point->status = handleFor(element, found, kValueStatus);
        point->statusMessage = handleFor(element, found, kValueStatusMessage);
        point->sourceTime = handleFor(element, found, model::Attribute::kSourceTime.name);
        point->serverTime = handleFor(element, found, kServerTime);
        point->updateTime = handleFor(element, found, model::Attribute::kUpdateTime.name);
        points_.push_back(point);
        pointPaths_.push_back(entry.path);
    }

    // A connection probe needs a connection status or a device state; the status message handle is
    // optional.
    if (found.count(kConnectionStatus) || found.count(deviceStateName)) {
        auto probe = std::make_unique<ConnectionProbe>();
        probe->path = entry.path;
        probe->status = handleFor(element, found, kConnectionStatus);
        probe->statusMessage = handleFor(element, found, kConnectionStatusMessage);
        probe->deviceState = handleFor(element, found, deviceStateName);
        // Read once: the handle on a configuration string owns the element.
        probe->endpointUrl = readText(handleFor(element, found, kEndpointUrl)).value_or(entry.path);
        // endpointUrl falls back to the element's path when the URL cannot be read, so
        // unreachable() can always name the connection.
        connectionProbes_.push_back(std::move(probe));
        connectionPaths_.push_back(entry.path);
    }

    element.forEachEvent([&](const process::Event::Role& role,
                             std::shared_ptr<process::Event> event) {
        // Null events are skipped.
        if (!event) return false;
        if (role == process::Event::kChanged) {
            // An array node shares its changed event with its elements, which show the values.
            if (!point) return false;
            // The callback holds its own shared pointers to the queue and to a const view of the
            // probe, so the probe stays alive as long as the subscription does, even after points_
            // is cleared.
            changedSubscriptions_.push_back(
                event->subscribe([queue = queue_, probe = std::shared_ptr<const PointProbe>(point)](
                                     const process::Event&, data::TimePoint time) {
                    queue->push(probe->read(time));
                }));
        } else {
            // The path and the event name are copied in once, so each note carries them without
            // reading the element again.
            lifecycleSubscriptions_.push_back(
                event->subscribe([queue = queue_, path = entry.path, name = eventName(role)](
                                     const process::Event&, data::TimePoint time) {
                    queue->push(EventNote{.time = time, .element = path, .event = name});
                }));
        }
        return false;
    });
}

std::vector<ValueSample> Watcher::readDataPoints() const {
    std::vector<ValueSample> samples;
    const auto now = data::now();
    // Every point is read at one time, and shown_ is not updated, so this call does not change
    // what polling or isNew report later.
    for (const auto& point : points_) samples.push_back(point->read(now));
    return samples;
}

std::vector<ConnectionState> Watcher::pollConnections() {
    std::vector<ConnectionState> changed;
    const auto now = data::now();
    for (auto& probe : connectionProbes_) {
        auto state = probe->read(now);
        // The first read of each probe is always reported; later reads are reported only when
        // sameState says the state differs.
        if (probe->last && probe->last->sameState(state)) continue;
        probe->last = state;
        changed.push_back(std::move(state));
    }
    return changed;
}

std::vector<ValueSample> Watcher::pollDataPoints() {
    std::vector<ValueSample> changed;
    const auto now = data::now();
    for (const auto& point : points_) {
        auto sample = point->read(now);
        const auto it = shown_.find(sample.element);
        // Only a change of quality or status code is reported here; a new value alone is not. When
        // a sample is reported, the stored entry also takes its value and update time, which isNew
        // compares.
        if (it != shown_.end() && std::get<1>(it->second) == sample.quality &&
            std::get<2>(it->second) == sample.statusCode)
            continue;
        shown_[sample.element] =
            Shown{sample.value, sample.quality, sample.statusCode, sample.updateTime};
        changed.push_back(std::move(sample));
    }
    return changed;
}

bool Watcher::isNew(const ValueSample& sample) {
    // All four fields are compared, so a new value or update time alone makes a sample new, and an
    // element's first sample always is. shown_ is shared with pollDataPoints, so each sees the
    // other's updates.
    Shown now{sample.value, sample.quality, sample.statusCode, sample.updateTime};
    auto [it, inserted] = shown_.try_emplace(sample.element, now);
    if (inserted) return true;
    if (it->second == now) return false;
    it->second = std::move(now);
    return true;
}

std::vector<Watcher::Unreachable> Watcher::unreachable() const {
    std::vector<Unreachable> result;
    const auto now = data::now();
    for (const auto& probe : connectionProbes_) {
        const auto state = probe->read(now);
        // A probe without a status code is never listed, whatever its device state. The listed
        // status is the message text, or the hex code when the message is empty.
        if (state.statusCode && UA_StatusCode_isBad(*state.statusCode))
            result.push_back({
                .element = probe->path,
                .endpointUrl = probe->endpointUrl,
                .status = state.status.empty() ? fmt::format("0x{:08X}", *state.statusCode)
                                               : state.status,
            });
    }
    return result;
}

void Watcher::releaseElements() {
    // The changed subscriptions are dropped before the probes they read.
    changedSubscriptions_.clear();
    points_.clear();
    connectionProbes_.clear();
}

} // namespace corvane::host
