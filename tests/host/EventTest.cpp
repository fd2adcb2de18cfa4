/*
 * Tests process::Event: listeners added with subscribe are called on each raise with the event and
 * the time. Calls stop once the Subscription holding a listener is reassigned or destroyed.
 * raiseCount counts every raise, including raises nobody hears. The tests also let a subscription
 * outlive its event and raise while another thread keeps subscribing and unsubscribing.
 */
#include "corvane/process/Event.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::process {
namespace {

using data::Ticks;
using data::TimePoint;

TEST(EventTest, CallsListenersUntilTheirSubscriptionEnds) {
    Event event(io::Direction::kRead);
    EXPECT_EQ(event.directions(), utils::core::Flags<io::Direction>(io::Direction::kRead));
    std::vector<std::string> calls;
    // Makes a named listener. Because the n-th raise uses tick n, the listener can check that
    // raiseCount already includes the current raise, then record its name and tick.
    const auto listener = [&](std::string name) {
        return [&calls, name](const Event& e, TimePoint time) {
            EXPECT_EQ(e.raiseCount(), static_cast<std::uint64_t>(time.time_since_epoch().count()));
            calls.push_back(name + std::to_string(time.time_since_epoch().count()));
        };
    };
    event.raise(TimePoint(Ticks(1))); // nobody listens
    auto a = event.subscribe(listener("a"));
    Event::Subscription b = event.subscribe(listener("b"));
    event.raise(TimePoint(Ticks(2)));
    b = event.subscribe(listener("c")); // assigning drops the listener it held
    event.raise(TimePoint(Ticks(3)));
    { auto moved = std::move(a); }
    event.raise(TimePoint(Ticks(4)));
    const std::vector<std::string> expected{"a2", "b2", "a3", "c3", "c4"};
    EXPECT_EQ(calls, expected);
    // The first raise, with no listener, still counts.
    EXPECT_EQ(event.raiseCount(), 4u);
}

TEST(EventTest, SubscriptionMayOutliveItsEvent) {
    Event::Subscription subscription;
    {
        Event event;
        // The event is destroyed at the end of this block while the subscription stays alive.
        subscription = event.subscribe([](const Event&, TimePoint) {});
    }
    SUCCEED(); // destroying the subscription now must not touch the event
}

TEST(EventTest, RaisesWhileListenersComeAndGo) {
    Event event;
    std::atomic<std::uint64_t> calls{0};
    std::atomic<bool> done{false};
    auto steady = event.subscribe([&](const Event&, TimePoint) { calls.fetch_add(1); });
    // Raising takes no lock, so it runs against subscribe and unsubscribe on another thread.
    std::thread churn([&] {
        while (!done.load()) {
            // Each pass subscribes and the Subscription dies at the end of the loop body, so the
            // listener set changes continually.
            auto s = event.subscribe([&](const Event&, TimePoint) { calls.fetch_add(1); });
        }
    });
    std::uint64_t raised = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops after 20000 raises or ten seconds, whichever comes first, so a slow machine still
    // finishes.
    while (raised < 20000 && std::chrono::steady_clock::now() < deadline) {
        event.raise(TimePoint(Ticks(1)));
        ++raised;
    }
    done.store(true);
    churn.join();
    EXPECT_EQ(event.raiseCount(), raised);
    // GE rather than EQ because the churning listeners may also add calls.
    EXPECT_GE(calls.load(), raised); // the steady listener heard every raise
}

} // namespace
} // namespace corvane::process
