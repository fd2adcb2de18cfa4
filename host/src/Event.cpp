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

// The published list holds its first listeners inline (one allocation), and its pointer and
// the raise count live in the event itself, so a raise follows one pointer. Aligned so that a
// raise with one listener reads one cache line of it.
struct alignas(64) Event::List {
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

struct Event::Listeners {
    using Entry = List::Entry;
    std::mutex mutex;
    Event* event = nullptr;                           // guarded by mutex; null once it is gone
    std::uint64_t nextId = 1;                         // guarded by mutex
    std::unique_ptr<const List> owned;                // guarded by mutex
    std::vector<std::unique_ptr<const List>> retired; // guarded by mutex

    std::vector<Entry> entries() const {
        std::vector<Entry> v;
        if (owned) owned->forEach([&](const Entry& e) { v.push_back(e); });
        return v;
    }

    void replace(std::vector<Entry> next) {
        if (owned) retired.push_back(std::move(owned));
        owned = next.empty() ? nullptr : std::make_unique<const List>(std::move(next));
        if (!event) {
            retired.clear();
            return;
        }
        event->current_.store(owned.get(), std::memory_order_release);
    }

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
    if (auto registry = registry_.lock()) static_cast<Listeners*>(registry.get())->remove(id_);
}

Event::Subscription& Event::Subscription::operator=(Subscription&& o) noexcept {
    if (this != &o) {
        if (auto registry = registry_.lock()) static_cast<Listeners*>(registry.get())->remove(id_);
        registry_ = std::move(o.registry_);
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
    listeners_->event = nullptr;
}

void Event::raise(data::TimePoint time) const {
    raised_.store(raised_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (const List* list = current_.load(std::memory_order_acquire))
        list->forEach([&](const List::Entry& e) { e.listener(*this, time); });
}

Event::Subscription Event::subscribe(Listener listener) {
    {
        std::lock_guard made(gRegistryMutex);
        if (!listeners_) {
            listeners_ = std::make_shared<Listeners>();
            listeners_->event = this;
        }
    }
    std::lock_guard lock(listeners_->mutex);
    const std::uint64_t id = listeners_->nextId++;
    listeners_->add(id, std::move(listener));
    return Subscription(listeners_, id);
}

} // namespace corvane::process
