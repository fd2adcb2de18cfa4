#pragma once

#include <chrono>

#include "corvane/data/Value.h"

struct UA_EventLoop;

namespace corvane::plugins::opcUaClient {

// Where a connection's worker takes its time from: the real clocks, unless a test gives it one
// of its own, so that tests of time-outs and rate limits advance time instead of waiting for it.
// Called on the worker thread; an implementation must be safe to call from there.
class Clock {
public:
    using Steady = std::chrono::steady_clock;

    virtual ~Clock() = default;

    // The time of what the worker publishes: state records and the events it raises.
    virtual data::TimePoint now() const noexcept = 0;
    // The time the write report's rate limit counts in.
    virtual Steady::time_point steadyNow() const noexcept = 0;
    // Called with each new client's event loop before it connects. The stack's own timers (its
    // request time-outs, the subscription's inactivity check) read the loop's clock functions,
    // which a clock may replace to drive them too; the real clock leaves them as they are.
    virtual void drive(UA_EventLoop& loop) const noexcept;

    // The system's clocks; lives as long as the library.
    static const Clock& system() noexcept;
};

} // namespace corvane::plugins::opcUaClient
