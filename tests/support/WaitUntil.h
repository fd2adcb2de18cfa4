#pragma once

#include <chrono>
#include <thread>

namespace corvane::testing {

// Polls `predicate` until it holds or `timeout` has passed, and returns its last result. For
// conditions nothing signals (a client's state, a socket); the short step keeps the test fast
// without spinning a core.
template <class Pred>
bool waitUntil(Pred predicate, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return static_cast<bool>(predicate());
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace corvane::testing
