#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Output.h"
#include "Signals.h"

namespace corvane::host {

struct Note {
    NoteLevel level = NoteLevel::kInfo;
    std::string text;
};

using QueueItem = std::variant<ValueSample, EventNote, WriteResult, Note>;

// Carries what plug-in worker threads, the prompt and the scheduler see to the one printing
// thread. push() holds the lock only to append, so a worker is never held up by printing.
class EventQueue {
public:
    // Past `capacity` waiting items new ones are counted and dropped: a printer that cannot keep
    // up must not make the process grow without end.
    explicit EventQueue(std::shared_ptr<Wakeup> wakeup, std::size_t capacity = 100'000)
        : wakeup_(std::move(wakeup)), capacity_(capacity) {}

    void push(QueueItem item) {
        bool wasEmpty = false;
        {
            std::lock_guard lock(mutex_);
            if (items_.size() >= capacity_) {
                ++dropped_;
                return;
            }
            wasEmpty = items_.empty();
            items_.push_back(std::move(item));
        }
        // One wake-up per batch: the printer takes everything that is waiting.
        if (wasEmpty && wakeup_) wakeup_->notify();
    }

    // Everything waiting, oldest first, and how many items were dropped since the last call.
    std::pair<std::vector<QueueItem>, std::size_t> take() {
        std::lock_guard lock(mutex_);
        return {std::exchange(items_, {}), std::exchange(dropped_, 0)};
    }

private:
    std::shared_ptr<Wakeup> wakeup_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::vector<QueueItem> items_;
    std::size_t dropped_ = 0;
};

} // namespace corvane::host
