#pragma once

#include <exception>
#include <functional>
#include <string_view>

#include <open62541/types.h>

namespace corvane::plugins::opcUaClient {

// Where a connection writes the failures that no caller can be told of, one line each: the
// standard error stream, unless a test gives it a sink of its own. Never throws.
class Diagnostics {
public:
    using Sink = std::function<void(std::string_view line)>;

    Diagnostics() = default;
    explicit Diagnostics(Sink sink) : sink_(std::move(sink)) {}

    // "WARNING OPC UA Client: <what>": the plug-in goes on without what failed.
    void warning(const std::exception& e) const noexcept;
    void warning(std::string_view what) const noexcept;
    // "ERROR OPC UA Client: <what>": a connection attempt, or a step of the worker, failed.
    void error(const std::exception& e) const noexcept;
    void error(std::string_view what) const noexcept;
    // "OPC UA deleting Monitored Item failed with<status name>".
    void monitoredItemDeletionFailed(UA_StatusCode status) const noexcept;

    // Runs `step`; an exception out of it becomes an error line instead of going further.
    // Returns whether the step finished.
    template <class F>
    bool guard(F&& step) const noexcept {
        try {
            step();
            return true;
        } catch (const std::exception& e) {
            error(e);
        } catch (...) {
            error(std::string_view("unknown exception"));
        }
        return false;
    }

private:
    void write(std::string_view prefix, std::string_view text) const noexcept;

    Sink sink_;
};

} // namespace corvane::plugins::opcUaClient
