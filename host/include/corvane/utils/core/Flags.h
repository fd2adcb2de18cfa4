#pragma once

#include <type_traits>

namespace corvane::utils::core {

// A set of bits of an enumeration whose enumerators are single bits.
template <class E>
class Flags {
public:
    using Underlying = std::underlying_type_t<E>;

    constexpr Flags() = default;
    constexpr Flags(E e) : bits_(static_cast<Underlying>(e)) {} // NOLINT: a flag is a set of one
    constexpr explicit Flags(Underlying bits) : bits_(bits) {}

    constexpr Underlying value() const noexcept { return bits_; }
    constexpr bool test(E e) const noexcept {
        return (bits_ & static_cast<Underlying>(e)) == static_cast<Underlying>(e);
    }
    constexpr bool empty() const noexcept { return bits_ == 0; }

    constexpr Flags operator|(Flags o) const noexcept { return Flags(bits_ | o.bits_); }
    constexpr Flags& operator|=(Flags o) noexcept {
        bits_ |= o.bits_;
        return *this;
    }
    friend constexpr bool operator==(Flags, Flags) = default;

private:
    Underlying bits_ = 0;
};

} // namespace corvane::utils::core
