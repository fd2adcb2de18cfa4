#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::host {

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when the bytes there are
// not one (a stray continuation byte, an overlong form, a surrogate, a truncated sequence).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) noexcept;

// Walks `text` once, front to back: `ascii(c)` for each byte below 0x80, `sequence(bytes)` for
// each well-formed multi-byte character, `invalid(byte)` for each byte that belongs to none.
// Every escaping of text for an output (JSON, the terminal) is built on this one walk, so they
// agree on what counts as UTF-8.
template <class Ascii, class Sequence, class Invalid>
void walkUtf8(std::string_view text, Ascii&& ascii, Sequence&& sequence, Invalid&& invalid) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ascii(static_cast<char>(c));
            ++i;
        } else if (const std::size_t n = utf8SequenceLength(text, i); n == 0) {
            invalid(c);
            ++i;
        } else {
            sequence(text.substr(i, n));
            i += n;
        }
    }
}

} // namespace corvane::host
