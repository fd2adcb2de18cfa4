#include "corvane/process/Event.h"

#include <memory>
#include <utility>

namespace corvane::process {

constinit const Event::Role Event::kConnected{
    utils::core::Uuid::parse("5e0c4a2e-8b1d-4f63-9a57-0d2c6f1b3a01"), "connected"};
constinit const Event::Role Event::kDisconnected{
    utils::core::Uuid::parse("5e0c4a2e-8b1d-4f63-9a57-0d2c6f1b3a02"), "disconnected"};
constinit const Event::Role Event::kChanged{
    utils::core::Uuid::parse("5e0c4a2e-8b1d-4f63-9a57-0d2c6f1b3a03"), "changed"};

// The listener list is replaced, never edited, so `raise` walks a list without a lock while
// subscribe and unsubscribe serialise on the mutex. A replaced list is freed by the first later
// edit that finds no raise running (the `raising` count), or with the event, so a raise never
// reads a freed list.
//
// Memory ordering: `current` and `raising` use sequentially consistent operations; the editor's
// "swap, then is anyone raising?" and a raise's "count myself, then load the list" would
// otherwise be free to miss each other.
struct Event::Listeners {
    struct Entry {
        std::uint64_t id;
        Listener listener;
    };
    using List = std::vector<Entry>;

    std::atomic<const List*> current{nullptr}; // null while nobody listens
    std::atomic<std::uint32_t> raising{0};

    std::mutex mutex;
    std::uint64_t nextId = 1;                         // guarded by mutex
    std::unique_ptr<const List> owned;                // guarded by mutex; what `current` points to
    std::vector<std::unique_ptr<const List>> retired; // guarded by mutex

    // Publishes `next` (empty means nobody listens) and frees old lists no raise can still see.
    void replace(std::unique_ptr<List> next) {
        if (owned) retired.push_back(std::move(owned));
        owned = next && !next->empty() ? std::move(next) : nullptr;
        current.store(owned.get(), std::memory_order_seq_cst);
        if (raising.load(std::memory_order_seq_cst) == 0) retired.clear();
    }

    void add(std::uint64_t id, Listener listener) {
        auto next = std::make_unique<List>();
        if (owned) {
            next->reserve(owned->size() + 1);
            *next = *owned;
        }
        next->push_back({id, std::move(listener)});
        replace(std::move(next));
    }

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex);
        if (!owned) return;
        auto next = std::make_unique<List>();
        next->reserve(owned->size());
        for (const Entry& e : *owned)
            if (e.id != id) next->push_back(e);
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

Event::Event(utils::core::Flags<io::Direction> directions)
    : directions_(directions), listeners_(std::make_shared<Listeners>()) {}

Event::~Event() = default;

void Event::raise(data::TimePoint time) const {
    raised_.fetch_add(1, std::memory_order_relaxed);
    Listeners& l = *listeners_;
    // Nobody listening: one load, no count, no allocation.
    if (!l.current.load(std::memory_order_acquire)) return;
    l.raising.fetch_add(1, std::memory_order_seq_cst);
    struct Done {
        std::atomic<std::uint32_t>& raising;
        ~Done() { raising.fetch_sub(1, std::memory_order_seq_cst); }
    } done{l.raising};
    // Listeners may subscribe or unsubscribe while they run; this list stays as it is.
    if (const Listeners::List* list = l.current.load(std::memory_order_seq_cst))
        for (const auto& entry : *list) entry.listener(*this, time);
}

Event::Subscription Event::subscribe(Listener listener) {
    std::lock_guard lock(listeners_->mutex);
    const std::uint64_t id = listeners_->nextId++;
    listeners_->add(id, std::move(listener));
    return Subscription(listeners_, id);
}

} // namespace corvane::process
