#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "corvane/data/ReadHandle.h"

namespace corvane::host {

// What N handles read as of one moment (ReadHandle::readAll): a printed line never pairs one
// commit's value with another commit's status or time, nor a write count with another status.
template <std::size_t N>
class Snapshot {
public:
    explicit Snapshot(const std::array<const data::ReadHandle*, N>& handles) {
        data::ReadHandle::readAll(handles, values_, errors_);
    }
    data::ReadHandle::Error error(std::size_t i) const { return errors_[i]; }
    std::optional<data::Value> value(std::size_t i) const {
        if (errors_[i] != data::ReadHandle::Error::kNone) return std::nullopt;
        return values_[i];
    }
    // Status codes are published as integers of some width; a code is their 32 bits.
    std::optional<std::uint32_t> code(std::size_t i) const {
        const auto v = value(i);
        if (!v) return std::nullopt;
        return std::visit(
            [](const auto& x) -> std::optional<std::uint32_t> {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
                    return static_cast<std::uint32_t>(x);
                else
                    return std::nullopt;
            },
            *v);
    }
    template <class T>
    std::optional<T> as(std::size_t i) const {
        const auto v = value(i);
        if (!v || !std::holds_alternative<T>(*v)) return std::nullopt;
        return std::get<T>(*v);
    }

private:
    std::array<data::Value, N> values_{};
    std::array<data::ReadHandle::Error, N> errors_{};
};

inline const data::ReadHandle* handleOf(const std::optional<data::ReadHandle>& handle) {
    return handle ? &*handle : nullptr;
}

} // namespace corvane::host
