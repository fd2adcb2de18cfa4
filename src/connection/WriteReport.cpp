/*
 * Counts finished writes and turns the failed ones into warning lines, limited per one-second
 * window. The first failure after a quiet spell opens a window; up to kLinesPerSecond lines
 * follow, and further failures are only counted. flush, called at the next failure or by the
 * worker, then reports that count in one line.
 */
#include "connection/WriteReport.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace corvane::plugins::opcUaClient {

namespace {

std::string printed(const UA_NodeId& node) {
    UA_String text = UA_STRING_NULL;
    if (UA_NodeId_print(&node, &text) != UA_STATUSCODE_GOOD) return "a node";
    std::string result(reinterpret_cast<const char*>(text.data), text.length);
    UA_String_clear(&text);
    return result;
}

} // namespace

void WriteReport::finished(const UA_NodeId& node, UA_StatusCode status,
                           Clock::time_point now) noexcept {
    ++completed_;
    lastStatus_ = status;
    if (status == UA_STATUSCODE_GOOD) return;
    // Closes a window that is over before this failure is counted, so the failure opens a new one.
    flush(now);
    if (linesInWindow_ == 0) windowStart_ = now;
    // With kLinesPerSecond at 10, the eleventh failure inside one window is held back.
    if (linesInWindow_ >= kLinesPerSecond) {
        ++heldBack_;
        return;
    }
    ++linesInWindow_;
    diagnostics_.guard([&] {
        diagnostics_.warning(fmt::format("OPC UA client \"{}\" could not write {}: {}", name_,
                                         printed(node), UA_StatusCode_name(status)));
    });
}

void WriteReport::flush(Clock::time_point now) noexcept {
    if (linesInWindow_ == 0 || now - windowStart_ < std::chrono::seconds(1)) return;
    linesInWindow_ = 0;
    if (heldBack_ == 0) return;
    const std::uint32_t count = std::exchange(heldBack_, 0);
    diagnostics_.guard([&] {
        diagnostics_.warning(fmt::format("OPC UA client \"{}\" could not write {} more value{} "
                                         "within a second; their lines were held back",
                                         name_, count, count == 1 ? "" : "s"));
    });
}

} // namespace corvane::plugins::opcUaClient
