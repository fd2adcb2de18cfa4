#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "corvane/utils/core/Uuid.h"

namespace corvane::process {

// Work that the host schedules; a task overrides the steps it needs.
class Task {
public:
    struct Role {
        utils::core::Uuid uuid;
        std::string_view name;
        friend bool operator==(const Role& a, const Role& b) { return a.uuid == b.uuid; }
    };
    static const Role kReconnect;

    virtual ~Task() = default;

    // The step run on every period of the task's schedule.
    virtual void operational() {}

    // Runs the operational step as the host's scheduler does.
    void run() {
        operational();
        runs_.fetch_add(1, std::memory_order_relaxed);
    }
    std::uint64_t runCount() const noexcept { return runs_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> runs_{0};
};

} // namespace corvane::process
