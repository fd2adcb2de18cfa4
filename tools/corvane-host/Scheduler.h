#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/process/Task.h"

namespace corvane::host {

// Runs tasks one after another every period on a thread of its own, the first time one period
// after start. A run that overshoots its slot is followed by the next one a full period later,
// not by a burst of catch-up runs.
class Scheduler {
public:
    // Told of an exception that a task's run threw; called on the scheduler's thread.
    using ErrorSink = std::function<void(const std::string& message)>;

    Scheduler(std::vector<std::shared_ptr<process::Task>> tasks, std::chrono::nanoseconds period,
              ErrorSink onError = {});
    // Stops and joins; see stop().
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Returns once no task runs and none will; a run in progress is waited for. Idempotent.
    void stop();

private:
    void loop();

    std::vector<std::shared_ptr<process::Task>> tasks_;
    std::chrono::nanoseconds period_;
    ErrorSink onError_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Set under mutex_ so that the wait cannot miss it; also read between tasks without it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace corvane::host
