#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "corvane/utils/core/Uuid.h"

namespace corvane::data {

// Time of the host: 100 ns ticks since 1970-01-01T00:00:00Z on the system clock.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;

inline TimePoint now() noexcept {
    // The system clock itself, without the standard library's wrapper around the same call.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return TimePoint(Ticks(static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100));
}

// Quality of a value: good, good with a remark, uncertain, bad.
enum class Quality : std::uint8_t {
    kGood = 0,
    kGoodWithRemark = 1,
    kUncertain = 2,
    kBad = 3,
};

// Every value type that the host reads from or writes to an attribute.
using Value = std::variant<bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                           std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, float, double,
                           std::string, TimePoint, utils::core::Uuid, Quality>;

// Index of T among the alternatives of Value; the "kind" of a handle.
template <class T, class V = Value>
struct KindOf;
template <class T, class... Ts>
struct KindOf<T, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        std::size_t i = 0;
        ((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
        return i;
    }();
    static_assert(value < sizeof...(Ts), "not a host value type");
};
template <class T>
inline constexpr std::size_t kKindOf = KindOf<T>::value;

} // namespace corvane::data
