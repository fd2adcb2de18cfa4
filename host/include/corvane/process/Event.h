#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "corvane/data/Value.h"
#include "corvane/io/Direction.h"
#include "corvane/utils/core/Flags.h"
#include "corvane/utils/core/Uuid.h"

namespace corvane::process {

// Something that happens at a time stamp; the host program and tests listen to it.
class Event {
public:
    struct Role {
        utils::core::Uuid uuid;
        std::string_view name;
        friend bool operator==(const Role& a, const Role& b) { return a.uuid == b.uuid; }
    };
    static const Role kConnected;
    static const Role kDisconnected;
    static const Role kChanged;

    using Listener = std::function<void(const Event&, data::TimePoint)>;

    // Unsubscribes when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        // Unsubscribes the listener this object held before taking over the other's.
        Subscription& operator=(Subscription&& o) noexcept;
        ~Subscription();

    private:
        friend class Event;
        Subscription(std::weak_ptr<void> registry, std::uint64_t id)
            : registry_(std::move(registry)), id_(id) {}
        std::weak_ptr<void> registry_;
        std::uint64_t id_ = 0;
    };

    explicit Event(utils::core::Flags<io::Direction> directions = {});
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    utils::core::Flags<io::Direction> directions() const noexcept { return directions_; }

    // Calls every listener on the calling thread. Takes no lock; allocates nothing.
    void raise(data::TimePoint time) const;

    [[nodiscard]] Subscription subscribe(Listener listener);

    std::uint64_t raiseCount() const noexcept { return raised_.load(std::memory_order_relaxed); }

    // A hint for a caller that will raise soon: starts loading the published listener list, so
    // that its cache miss overlaps the caller's work instead of following it.
    void prefetchListeners() const noexcept {
        if (const List* list = current_.load(std::memory_order_relaxed)) __builtin_prefetch(list);
    }

private:
    struct Listeners;
    struct List;

    // What raise reads, inline and together: the published list and the count of raises.
    mutable std::atomic<const List*> current_{nullptr};
    mutable std::atomic<std::uint64_t> raised_{0};
    utils::core::Flags<io::Direction> directions_;
    // Made by the first subscribe: most events of a large model are never listened to.
    std::shared_ptr<Listeners> listeners_;
};

} // namespace corvane::process
