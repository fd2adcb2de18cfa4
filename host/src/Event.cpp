/*
 * Defines the standard event roles and an Event's listener registry. The registry is created on
 * the first subscribe and held by a shared pointer, which subscriptions reference weakly. Each
 * change builds a new immutable list under the registry mutex and publishes it to the event's
 * current_ with release ordering. Replaced lists are kept rather than freed while the event
 * exists. A Subscription removes its listener when it is destroyed or assigned over.
 */
#include "corvane/process/Event.h"

#include <array>
#include <memory>
#include <utility>

namespace corvane::process {

constinit const Event::Role Event::kConnected{
    utils::core::Uuid::parse("5e0c4a2e-8b1d-4f63-9a57-0d2c6f1b3a01"), "connected"};
constinit const Event::Role Event::kDisconnected{
    utils::core::Uuid::parse("5e0c4a2e-8b1d-4f63-9a57-0d2c6f1b3a02"), "disconnected"};
constinit const Event::Role Event::kChanged{
    utils::core::Uuid::parse("5e0c4a2e-8b1d-4f63-9a57-0d2c6f1b3a03"), "changed"};

struct Event::Listeners {
    using Entry = List::Entry;
    std::mutex mutex;
    Event* event = nullptr;                           // guarded by mutex; null once it is gone
    std::uint64_t nextId = 1;                         // guarded by mutex
    std::unique_ptr<const List> owned;                // guarded by mutex
    // Earlier lists stay allocated here because a pointer to them may already have been published
    // through current_.
    std::vector<std::unique_ptr<const List>> retired; // guarded by mutex

    std::vector<Entry> entries() const {
        std::vector<Entry> v;
        if (owned) owned->forEach([&](const Entry& e) { v.push_back(e); });
        return v;
    }

    void replace(std::vector<Entry> next) {
        if (owned) retired.push_back(std::move(owned));
        // With no listeners, owned is null, so null is published to current_.
        owned = next.empty() ? nullptr : std::make_unique<const List>(std::move(next));
        if (!event) {
            // Once the event is gone there is nothing to publish to, so the retired lists are
            // freed.
            retired.clear();
            return;
        }
        event->current_.store(owned.get(), std::memory_order_release);
    }

    // Unlike remove, this takes no lock; subscribe calls it with the mutex held.
    void add(std::uint64_t id, Listener listener) {
        auto next = entries();
        next.push_back({id, std::move(listener)});
        replace(std::move(next));
    }

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex);
        auto next = entries();
        std::erase_if(next, [id](const Entry& e) { return e.id == id; });
        replace(std::move(next));
    }
};

Event::Subscription::~Subscription() {
    // Once the event and its registry are gone, lock() fails and there is nothing to remove.
    if (auto registry = registry_.lock()) static_cast<Listeners*>(registry.get())->remove(id_);
}

Event::Subscription& Event::Subscription::operator=(Subscription&& o) noexcept {
    if (this != &o) {
        // The listener this subscription owns is dropped before it takes over the other one.
        if (auto registry = registry_.lock()) static_cast<Listeners*>(registry.get())->remove(id_);
        registry_ = std::move(o.registry_);
        // An id of 0 is never handed out, because nextId starts at 1.
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

namespace {
// Guards only the making of an event's listener registry, once per event.
std::mutex gRegistryMutex;
} // namespace

Event::Event(utils::core::Flags<io::Direction> directions) : directions_(directions) {}

Event::~Event() {
    if (!listeners_) return;
    std::lock_guard lock(listeners_->mutex);
    // Subscriptions that can still reach the registry may keep editing the list, but replace then
    // no longer touches current_.
    listeners_->event = nullptr;
}

Event::Subscription Event::subscribe(Listener listener) {
    {
        // Ensures that two first subscribers create only one registry.
        std::lock_guard made(gRegistryMutex);
        if (!listeners_) {
            listeners_ = std::make_shared<Listeners>();
            listeners_->event = this;
        }
    }
    std::lock_guard lock(listeners_->mutex);
    // Ids increase from 1 and are never reused, so remove erases at most one entry.
    const std::uint64_t id = listeners_->nextId++;
    listeners_->add(id, std::move(listener));
    return Subscription(listeners_, id);
}

} // namespace corvane::process
