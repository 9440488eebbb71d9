#pragma once
// Bytes as decimal numbers joined by dots: an IPv4 address ("10.0.0.7"), a firmware version
// ("1.4.2"). Written with to_chars because both are made for every MONITORING datagram and the
// library forms go through a printf-style formatter; up to four parts fit the string's own
// storage, so that allocates nothing.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vez::base {

template <std::size_t N>
std::string dotted_decimal(const std::array<std::uint8_t, N>& parts) {
    std::array<char, 4 * N> text;  // three digits and a dot a part
    char* end = text.data();
    for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) *end++ = '.';
        end = std::to_chars(end, end + 3, parts[i]).ptr;
    }
    return std::string(text.data(), end);
}

}  // namespace vez::base
