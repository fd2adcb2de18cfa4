/*
 * Supplies the real clocks: SystemClock forwards to data::now and the steady clock, and system
 * returns one function-local instance.
 */
#include "connection/Clock.h"

namespace corvane::plugins::opcUaClient {

namespace {

class SystemClock final : public Clock {
public:
    data::TimePoint now() const noexcept override { return data::now(); }
    Steady::time_point steadyNow() const noexcept override { return Steady::now(); }
};

} // namespace

const Clock& Clock::system() noexcept {
    static const SystemClock clock;
    return clock;
}

} // namespace corvane::plugins::opcUaClient
