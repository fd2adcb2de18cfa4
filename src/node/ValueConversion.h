#pragma once

#include <cstdint>

#include <open62541/types.h>

#include "corvane/data/Value.h"
#include "corvane/utils/core/Uuid.h"

namespace corvane::plugins::opcUaClient {

// 100 ns ticks from 1601-01-01 (OPC UA's epoch) to 1970-01-01 (the host's).
inline constexpr std::int64_t kUnixEpochAsDateTime = 116444736000000000LL;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000LL;

// The epochs differ by 1.2e17 ticks, so a time stamp near either end of the range has no
// counterpart on the other side; it becomes the nearest one that has, instead of overflowing.
constexpr data::TimePoint toTimePoint(UA_DateTime d) noexcept {
    std::int64_t ticks = 0;
    if (__builtin_sub_overflow(d, kUnixEpochAsDateTime, &ticks)) ticks = INT64_MIN;
    return data::TimePoint(data::Ticks(ticks));
}
constexpr UA_DateTime toDateTime(data::TimePoint t) noexcept {
    std::int64_t d = 0;
    if (__builtin_add_overflow(t.time_since_epoch().count(), kUnixEpochAsDateTime, &d))
        d = INT64_MAX;
    return d;
}
// Time stamps of notifications keep whole seconds only: (d - epoch) / 1 s, truncated toward
// zero as the stack does, taken apart so that no time stamp overflows on the way.
constexpr data::TimePoint toWholeSeconds(UA_DateTime d) noexcept {
    constexpr std::int64_t kEpochSeconds = kUnixEpochAsDateTime / kTicksPerSecond;
    constexpr std::int64_t kFirstSecond = INT64_MIN / kTicksPerSecond; // the first that fits
    std::int64_t seconds = d / kTicksPerSecond - kEpochSeconds;
    if (seconds < 0 && d % kTicksPerSecond > 0) ++seconds;
    if (seconds < kFirstSecond) seconds = kFirstSecond;
    return data::TimePoint(data::Ticks(seconds * kTicksPerSecond));
}
// The same, for a time stamp that mostly falls into the second of `known`, which came from it.
constexpr data::TimePoint toWholeSeconds(UA_DateTime d, data::TimePoint known) noexcept {
    const std::int64_t start = known.time_since_epoch().count();
    if (start >= 0 && start <= INT64_MAX - kUnixEpochAsDateTime) {
        const std::int64_t from = start + kUnixEpochAsDateTime;
        if (d >= from && d - from < kTicksPerSecond) return known;
    }
    return toWholeSeconds(d);
}

// GUID fields are numbers; a UUID's bytes are in the order of its text (RFC 4122), so the
// first three fields go big-endian and data4 stays as it is.
inline utils::core::Uuid toUuid(const UA_Guid& g) noexcept {
    const std::uint8_t raw[16] = {static_cast<std::uint8_t>(g.data1 >> 24),
                                  static_cast<std::uint8_t>(g.data1 >> 16),
                                  static_cast<std::uint8_t>(g.data1 >> 8),
                                  static_cast<std::uint8_t>(g.data1),
                                  static_cast<std::uint8_t>(g.data2 >> 8),
                                  static_cast<std::uint8_t>(g.data2),
                                  static_cast<std::uint8_t>(g.data3 >> 8),
                                  static_cast<std::uint8_t>(g.data3),
                                  g.data4[0],
                                  g.data4[1],
                                  g.data4[2],
                                  g.data4[3],
                                  g.data4[4],
                                  g.data4[5],
                                  g.data4[6],
                                  g.data4[7]};
    return utils::core::Uuid::fromRawData(raw);
}
inline UA_Guid toGuid(const utils::core::Uuid& u) noexcept {
    const auto& r = u.rawData();
    UA_Guid g;
    g.data1 = static_cast<UA_UInt32>(r[0]) << 24 | static_cast<UA_UInt32>(r[1]) << 16 |
              static_cast<UA_UInt32>(r[2]) << 8 | r[3];
    g.data2 = static_cast<UA_UInt16>(r[4] << 8 | r[5]);
    g.data3 = static_cast<UA_UInt16>(r[6] << 8 | r[7]);
    for (int i = 0; i < 8; ++i) g.data4[i] = r[8 + i];
    return g;
}

// Quality from the severity of a status code; a Good code with any other bits is a remark.
inline data::Quality qualityFromStatus(UA_StatusCode status) noexcept {
    if (status == UA_STATUSCODE_GOOD) return data::Quality::kGood;
    if (UA_StatusCode_isGood(status)) return data::Quality::kGoodWithRemark;
    if (UA_StatusCode_isUncertain(status)) return data::Quality::kUncertain;
    return data::Quality::kBad;
}

} // namespace corvane::plugins::opcUaClient
