#pragma once

// The lines a connection reports, collected for a test instead of going to standard error.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Diagnostics.h"

namespace corvane::plugins::opcUaClient::testing {

class DiagnosticLines {
public:
    // A sink for Connection::setDiagnostics; this object must outlive the connection's worker.
    Diagnostics sink() {
        return Diagnostics([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(std::string_view line) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace corvane::plugins::opcUaClient::testing
