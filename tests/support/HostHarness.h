#pragma once

// Reads a model's elements the way a host does: attributes by name through read handles,
// events through subscriptions. Header-only, for the end-to-end tests.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvane/host/Model.h"
#include "corvane/model/Attribute.h"
#include "corvane/skill/Element.h"

namespace corvane::testing {

// The first attribute of that name (the value attribute is named after the host's value role).
inline std::optional<data::ReadHandle> readHandle(skill::Element& element, std::string_view name) {
    const auto attribute = element.resolveAttributeByName(name);
    if (!attribute) return std::nullopt;
    return element.makeReadHandle(*attribute);
}

// A model with one connection "c" to `endpointUrl` and the given children (JSON objects);
// realized, not prepared.
inline std::unique_ptr<host::Model> makeConnectionModel(const std::string& endpointUrl,
                                                        const std::vector<std::string>& children) {
    std::string list;
    for (const auto& child : children) list += (list.empty() ? "" : ",") + child;
    auto model = host::Model::fromString(
        fmt::format(R"({{"elements":[{{"name":"c","skill":"OPCUAClient","class":"Connection",)"
                    R"("config":{{"endpointUrl":"{}"}},"children":[{}]}}]}})",
                    endpointUrl, list));
    model->realize();
    return model;
}

template <class T>
std::optional<T> read(skill::Element& element, std::string_view name) {
    auto handle = readHandle(element, name);
    T value{};
    if (!handle || !handle->read(value)) return std::nullopt;
    return value;
}

template <class T>
std::optional<T> readValue(skill::Element& element) {
    return read<T>(element, model::Attribute::kValue.name);
}

// The element's event of that role; empty if it has none.
inline std::shared_ptr<process::Event> eventOf(skill::Element& element,
                                               const process::Event::Role& role) {
    std::shared_ptr<process::Event> found;
    element.forEachEvent([&](const process::Event::Role& r, std::shared_ptr<process::Event> e) {
        if (r == role) found = std::move(e);
        return false;
    });
    return found;
}

inline std::optional<data::WriteHandle> writeHandle(skill::Element& element) {
    const auto attribute = element.resolveAttributeByName(model::Attribute::kValue.name);
    if (!attribute) return std::nullopt;
    return element.makeWriteHandle(*attribute);
}

// Every event raised by the watched elements, in order, as "<element>:<role name>".
class EventLog {
public:
    void watch(skill::Element& element, std::string label) {
        element.forEachEvent(
            [&](const process::Event::Role& role, std::shared_ptr<process::Event> event) {
                std::string name = label + ":" + std::string(role.name);
                subscriptions_.push_back(
                    event->subscribe([this, name](const process::Event&, data::TimePoint time) {
                        std::lock_guard lock(mutex_);
                        entries_.push_back(name);
                        times_.push_back(time);
                        changed_.notify_all();
                    }));
                return false;
            });
    }

    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<data::TimePoint> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::size_t count(std::string_view entry) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& e : entries_) n += (e == entry);
        return n;
    }
    bool waitForCount(std::string_view entry, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t k = 0;
            for (const auto& e : entries_) k += (e == entry);
            return k >= n;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> entries_;
    std::vector<data::TimePoint> times_;
    std::vector<process::Event::Subscription> subscriptions_;
};

} // namespace corvane::testing
