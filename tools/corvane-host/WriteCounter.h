#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "corvane/data/ReadHandle.h"

namespace corvane::host {

// Follows the writes of one element that counts the writes it finished ("writesCompleted") and
// gives the status of the last one ("lastWriteStatus"), as the OPC UA client's connection does.
// Its writes finish in the order they were queued, each one once (answered, refused or
// discarded), so a write queued while the count stood at n, with k earlier writes of this
// program still in flight, has finished when the count reaches n + k + 1; the status in that
// same snapshot is its own. Safe on any thread.
class WriteCounter {
public:
    WriteCounter(data::ReadHandle completed, data::ReadHandle lastStatus)
        : completed_(std::move(completed)), lastStatus_(std::move(lastStatus)) {}

    // Runs `write`, which returns whether it queued a write; no other write goes through this
    // counter meanwhile, so the count it is measured against is the one just before it. The
    // count at which the write will have finished, or nothing when it was not queued or the
    // count cannot be read.
    std::optional<std::uint32_t> queue(const std::function<bool()>& write);

    struct Answer {
        std::optional<std::uint32_t> status; // empty: a later write finished in the same commit
    };
    // What became of the write that finishes at `finishedAt`; nothing while it is in flight.
    std::optional<Answer> answer(std::uint32_t finishedAt) const;

private:
    std::optional<std::uint32_t> count() const;

    data::ReadHandle completed_;
    data::ReadHandle lastStatus_;
    std::mutex mutex_;
    // Where the count will stand once every write queued so far has finished. A write not
    // confirmed in time still finishes later; without this its answer would pass for the next.
    std::optional<std::uint32_t> lastQueued_;
};

} // namespace corvane::host
