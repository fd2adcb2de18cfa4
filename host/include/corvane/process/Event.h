#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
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

    // Calls every listener on the calling thread. Takes no lock; allocates nothing. Inline: a
    // data point raises its event with every change.
    void raise(data::TimePoint time) const {
        raised_.store(raised_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (const List* list = current_.load(std::memory_order_acquire))
            list->forEach([&](const List::Entry& e) { e.listener(*this, time); });
    }

    [[nodiscard]] Subscription subscribe(Listener listener);

    std::uint64_t raiseCount() const noexcept { return raised_.load(std::memory_order_relaxed); }

    // A hint for a caller that will raise soon: starts loading the published listener list, so
    // that its cache miss overlaps the caller's work instead of following it.
    void prefetchListeners() const noexcept {
        if (const List* list = current_.load(std::memory_order_relaxed)) __builtin_prefetch(list);
    }

private:
    struct Listeners;

    // The published list holds its first listeners inline (one allocation), and its pointer and
    // the raise count live in the event itself, so a raise follows one pointer. Aligned so that
    // a raise with one listener reads one cache line of it.
    struct alignas(64) List {
        struct Entry {
            std::uint64_t id = 0;
            Listener listener;
        };
        static constexpr std::size_t kInline = 2;
        std::size_t count = 0;
        std::array<Entry, kInline> first;
        std::vector<Entry> more;

        explicit List(std::vector<Entry> entries) : count(entries.size()) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i < kInline)
                    first[i] = std::move(entries[i]);
                else
                    more.push_back(std::move(entries[i]));
            }
        }
        template <class F>
        void forEach(F&& f) const {
            const std::size_t n = count < kInline ? count : kInline;
            for (std::size_t i = 0; i < n; ++i) f(first[i]);
            // Only then: a short list's raise stays on the cache line of its first entries.
            if (count > kInline)
                for (const Entry& e : more) f(e);
        }
    };

    // What raise reads, inline and together: the published list and the count of raises.
    mutable std::atomic<const List*> current_{nullptr};
    mutable std::atomic<std::uint64_t> raised_{0};
    utils::core::Flags<io::Direction> directions_;
    // Made by the first subscribe: most events of a large model are never listened to.
    std::shared_ptr<Listeners> listeners_;
};

} // namespace corvane::process
