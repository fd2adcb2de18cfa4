#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <open62541/types.h>

#include "base/Diagnostics.h"

namespace corvane::plugins::opcUaClient {

// What became of the writes that the worker took off the queue. The host was only told
// "queued", so each write that the server refused, that failed on the wire or that was never
// sent is a warning line naming the node and the status; a burst of them (a flood of refused
// set-points) writes at most kLinesPerSecond lines a second and then one line that counts the
// rest. The count and the last status are what the connection publishes. Worker thread only.
class WriteReport {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kLinesPerSecond = 10;

    WriteReport(const Diagnostics& diagnostics, const std::string& connectionName) noexcept
        : diagnostics_(diagnostics), name_(connectionName) {}

    void finished(const UA_NodeId& node, UA_StatusCode status, Clock::time_point now) noexcept;
    // Writes the line for failures held back in a second that is over; cheap when there are none.
    void flush(Clock::time_point now) noexcept;

    std::uint32_t completed() const noexcept { return completed_; }
    UA_StatusCode lastStatus() const noexcept { return lastStatus_; }

private:
    const Diagnostics& diagnostics_;
    const std::string& name_;
    std::uint32_t completed_ = 0; // wraps
    UA_StatusCode lastStatus_ = UA_STATUSCODE_GOOD;
    Clock::time_point windowStart_{};
    std::uint32_t linesInWindow_ = 0;
    std::uint32_t heldBack_ = 0;
};

} // namespace corvane::plugins::opcUaClient
