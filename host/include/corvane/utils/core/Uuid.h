/*
 * Uuid keeps an identifier as 16 bytes in the order they are written in its text. fromString turns
 * the 36-character hyphenated form into those bytes, two hex digits per byte, and parse wraps it
 * for literals in the source. Equality and ordering compare the bytes directly.
 */
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::utils::core {

// A 128-bit identifier kept as 16 raw bytes in the order of its textual form (RFC 4122).
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default; // the nil UUID

    static constexpr Uuid fromRawData(std::span<const std::uint8_t, 16> raw) {
        Uuid u;
        for (std::size_t i = 0; i < 16; ++i) u.bytes_[i] = raw[i];
        return u;
    }
    static Uuid fromRawData(const std::uint8_t* raw) {
        return fromRawData(std::span<const std::uint8_t, 16>(raw, 16));
    }

    // Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case); nothing on malformed text.
    static constexpr std::optional<Uuid> fromString(std::string_view text) {
        // Checking the length first keeps text[i + 1] in range. Hyphens sit at 8, 13, 18 and 23,
        // which leaves 32 hex digits, so byte ends at exactly 16.
        if (text.size() != 36) return std::nullopt;
        Uuid u;
        std::size_t byte = 0;
        for (std::size_t i = 0; i < 36;) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i] != '-') return std::nullopt;
                ++i;
                continue;
            }
            const int hi = hexValue(text[i]);
            const int lo = hexValue(text[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // For example, "4F" gives hi 4 and lo 15, so the byte is 4 * 16 + 15 = 79.
            u.bytes_[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
            i += 2;
        }
        return u;
    }

    // For constants written in the source; a malformed literal fails the build when constexpr.
    static constexpr Uuid parse(std::string_view text) {
        auto u = fromString(text);
        // A throw reached during constant evaluation is not a constant expression, so a malformed
        // literal in a constexpr context stops compilation.
        if (!u) throw std::invalid_argument("malformed UUID literal");
        return *u;
    }

    constexpr const Bytes& rawData() const noexcept { return bytes_; }
    constexpr bool isNil() const noexcept {
        for (auto b : bytes_)
            if (b != 0) return false;
        return true;
    }
    std::string toString() const;

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    // The defaulted ordering compares bytes_ lexicographically, so UUIDs sort the same way as
    // their lowercase text.
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    static constexpr int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    Bytes bytes_{};
};

} // namespace corvane::utils::core
