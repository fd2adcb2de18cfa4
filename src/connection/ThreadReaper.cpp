#include "connection/ThreadReaper.h"

namespace corvane::plugins::opcUaClient {

ThreadReaper& ThreadReaper::instance() noexcept {
    // Made at the first hand-over, so destroyed before the statics that existed by then, which
    // the threads it waits for may still use.
    static ThreadReaper reaper;
    return reaper;
}

ThreadReaper::~ThreadReaper() {
    // Joined outside the lock: a thread still ending may hand another over meanwhile.
    for (;;) {
        std::list<Entry> waiting;
        {
            const std::lock_guard lock(mutex_);
            waiting.swap(threads_);
        }
        if (waiting.empty()) return;
        for (Entry& entry : waiting) entry.thread.join();
    }
}

void ThreadReaper::adopt(Parking& parking) noexcept {
    std::list<Entry> done;
    {
        const std::lock_guard lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            const auto next = std::next(it);
            if (it->finished->load(std::memory_order_acquire))
                done.splice(done.end(), threads_, it);
            it = next;
        }
        threads_.splice(threads_.end(), parking);
    }
    for (Entry& entry : done) entry.thread.join();
}

} // namespace corvane::plugins::opcUaClient
