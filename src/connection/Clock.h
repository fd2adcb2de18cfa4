#pragma once

#include <chrono>

#include "corvane/data/Value.h"

namespace corvane::plugins::opcUaClient {

// Where a connection's worker takes its time from: the real clocks, unless a test gives it one
// of its own, so that tests of what it publishes and of the write report's rate limit advance
// time instead of waiting for it. The stack's own timers are not driven by it: open62541 1.4's
// subscription inactivity check ignores the event loop's replaceable clock functions and follows
// the process's monotonic clock. Called on the worker thread.
class Clock {
public:
    using Steady = std::chrono::steady_clock;

    virtual ~Clock() = default;

    // The time of what the worker publishes: state records and the events it raises.
    virtual data::TimePoint now() const noexcept = 0;
    // The time the write report's rate limit counts in.
    virtual Steady::time_point steadyNow() const noexcept = 0;

    // The system's clocks; lives as long as the library.
    static const Clock& system() noexcept;
};

} // namespace corvane::plugins::opcUaClient
