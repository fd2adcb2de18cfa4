#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane::plugins::opcUaClient {

// Waits for the worker threads that cannot be waited for where their connection goes: a
// connection released on its own worker thread (a listener dropping the last handle) hands the
// thread over here instead of letting it run on unowned. The one object of the plug-in is
// destroyed when the library is unloaded or the process ends, and waits for every thread it
// holds first, so that none runs on into code or statics that are gone.
class ThreadReaper {
public:
    struct Entry {
        std::jthread thread;
        // Set by the thread as its last act (release); read before the join (acquire), so
        // that joining a finished thread waits for nothing but its exit.
        std::shared_ptr<std::atomic<bool>> finished;
    };
    // A list holding one entry, made by the worker when its thread starts, so that handing the
    // thread over later moves a node and allocates nothing.
    using Parking = std::list<Entry>;

    static ThreadReaper& instance() noexcept;

    ThreadReaper() = default;
    ~ThreadReaper();
    ThreadReaper(const ThreadReaper&) = delete;
    ThreadReaper& operator=(const ThreadReaper&) = delete;

    // Takes the entries of `parking`, and joins the threads handed over before that have
    // finished. Never call it with the calling thread already finished.
    void adopt(Parking& parking) noexcept;

private:
    std::mutex mutex_;
    std::list<Entry> threads_; // guarded by mutex_
};

} // namespace corvane::plugins::opcUaClient
