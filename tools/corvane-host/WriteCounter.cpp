/*
 * Maps one element's finished-write count to the count at which each queued write finishes, and a
 * later reading of that count to the write's fate.
 */
#include "WriteCounter.h"

#include "Snapshot.h"

namespace corvane::host {
namespace {

// Whether count `a` is past count `b`; the counts wrap.
bool after(std::uint32_t a, std::uint32_t b) noexcept {
    // The signed difference holds across wraparound: a = 1, b = 0xFFFFFFFF gives 2, so a is after
    // b.
    return static_cast<std::int32_t>(a - b) > 0;
}

} // namespace

std::optional<std::uint32_t> WriteCounter::queue(const std::function<bool()>& write) {
    const std::lock_guard lock(mutex_);
    const auto now = count();
    if (!write() || !now) return std::nullopt;
    // With the count at 10 and lastQueued_ at 11, the next write gets 12; once the count has
    // reached 15, numbering restarts at 16.
    const std::uint32_t base = lastQueued_ && after(*lastQueued_, *now) ? *lastQueued_ : *now;
    lastQueued_ = base + 1;
    return lastQueued_;
}

std::optional<WriteCounter::Answer> WriteCounter::answer(std::uint32_t finishedAt) const {
    const Snapshot<2> got({&completed_, &lastStatus_});
    const auto count = got.code(0);
    if (!count || after(finishedAt, *count)) return std::nullopt;
    if (*count != finishedAt) return Answer{};
    return Answer{got.code(1)};
}

std::optional<std::uint32_t> WriteCounter::count() const {
    return Snapshot<1>({&completed_}).code(0);
}

} // namespace corvane::host
