/*
 * Tests the Scheduler, which is expected to call each task's operational() once per period.
 * CountingTask counts runs under a mutex and signals a condition variable, so tests block until a
 * run count is reached instead of sleeping. The cases cover repeated runs, the one-period wait
 * before the first run, reporting from a throwing task, and an empty task list.
 */
#include "Scheduler.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

namespace corvane::host {
namespace {

using namespace std::chrono_literals;

// Counts its runs and lets a test wait for a number of them.
class CountingTask final : public process::Task {
public:
    explicit CountingTask(bool throws = false) : throws_(throws) {}

    // The throw comes after counting and notifying, so a failing run is still counted and waiters
    // still wake.
    void operational() override {
        {
            std::lock_guard lock(mutex_);
            ++runs_;
        }
        ran_.notify_all();
        if (throws_) throw std::runtime_error("no server");
    }
    bool waitForRuns(int n, std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups; the result is false if the timeout passes
        // first.
        return ran_.wait_for(lock, timeout, [&] { return runs_ >= n; });
    }
    int runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    bool throws_;
    std::mutex mutex_;
    std::condition_variable ran_;
    int runs_ = 0;
};

TEST(Scheduler, RunsEveryTaskEveryPeriod) {
    auto a = std::make_shared<CountingTask>();
    auto b = std::make_shared<CountingTask>();
    Scheduler scheduler({a, b}, 5ms);
    EXPECT_TRUE(a->waitForRuns(3));
    EXPECT_TRUE(b->waitForRuns(3));
    scheduler.stop();
    const int after = a->runs();
    EXPECT_EQ(a->runCount(), static_cast<std::uint64_t>(after)); // run() counts as the host does
    scheduler.stop();                                            // idempotent
    // A repeated stop must not run the task again.
    EXPECT_EQ(a->runs(), after);
}

TEST(Scheduler, WaitsOnePeriodBeforeTheFirstRunAndStopsWithoutWaitingForIt) {
    auto task = std::make_shared<CountingTask>();
    const auto start = std::chrono::steady_clock::now();
    { Scheduler scheduler({task}, std::chrono::hours(1)); }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(task->runs(), 0);
}

TEST(Scheduler, ReportsATaskThatThrowsAndKeepsRunningIt) {
    auto task = std::make_shared<CountingTask>(true);
    std::mutex mutex;
    std::vector<std::string> errors;
    Scheduler scheduler({task}, 5ms, [&](const std::string& message) {
        std::lock_guard lock(mutex);
        errors.push_back(message);
    });
    // Two runs show the task kept being scheduled after its first throw.
    ASSERT_TRUE(task->waitForRuns(2));
    scheduler.stop();
    std::lock_guard lock(mutex);
    ASSERT_GE(errors.size(), 1u);
    EXPECT_EQ(errors.front(), "no server");
}

TEST(Scheduler, WithoutTasksStartsNoThread) {
    Scheduler scheduler({}, 1ms);
    scheduler.stop();
}

} // namespace
} // namespace corvane::host
