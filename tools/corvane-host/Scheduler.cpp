#include "Scheduler.h"

#include <exception>

namespace corvane::host {

Scheduler::Scheduler(std::vector<std::shared_ptr<process::Task>> tasks,
                     std::chrono::nanoseconds period, ErrorSink onError)
    : tasks_(std::move(tasks)), period_(period), onError_(std::move(onError)) {
    if (!tasks_.empty()) thread_ = std::thread([this] { loop(); });
}

Scheduler::~Scheduler() { stop(); }

void Scheduler::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Scheduler::loop() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + period_;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_until(lock, next, [this] { return stopping_.load(); })) {
        // A task may block (a reconnect waits for a teardown in progress); stop() must not
        // wait for the lock meanwhile, only for the join.
        lock.unlock();
        for (const auto& task : tasks_) {
            if (stopping_.load()) break;
            try {
                task->run();
            } catch (const std::exception& e) {
                if (onError_) onError_(e.what());
            } catch (...) {
                if (onError_) onError_("unknown exception");
            }
        }
        lock.lock();
        next += period_;
        if (const auto now = Clock::now(); next <= now) next = now + period_;
    }
}

} // namespace corvane::host
