#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "Output.h"
#include "WriteCounter.h"
#include "Writes.h"
#include "corvane/host/Model.h"

namespace corvane::host {

// Learns what became of the writes the program queued: for a target below an element that counts
// its finished writes (see WriteCounter), a queued write is followed until that element reports
// it finished; the write line then says "ok", the status it failed with, or that no answer came
// within the bound. Targets without such an element keep "ok" for "queued". Safe on any thread.
class WriteFates {
public:
    // After Model::realize: read handles on memory exist only from then on.
    WriteFates(const Model& model, std::chrono::milliseconds bound);

    // A queued write whose answer is awaited.
    struct Pending {
        std::shared_ptr<WriteCounter> counter;
        std::uint32_t finishedAt = 0;
    };

    // writeValue, and when the write was queued on a counting element, `pending` for await();
    // else `pending` is left empty.
    WriteResult write(std::string_view target, std::string_view valueText,
                      std::optional<Pending>& pending);

    // Waits until the element reports the write finished, the bound passes or `wait` returns
    // false (the run stops), checking every kStep; the result then says which.
    WriteResult await(WriteResult queued, const Pending& pending, const RetryWait& wait) const;

    static constexpr std::chrono::milliseconds kStep{5};

private:
    const Model& model_;
    std::chrono::milliseconds bound_;
    // Fixed after construction.
    std::map<const Model::Entry*, std::shared_ptr<WriteCounter>> counters_;
};

} // namespace corvane::host
