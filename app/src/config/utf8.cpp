/*
 * Reads UTF-8 byte by byte to validate text, count its scalars and trim white space from its ends.
 * The decoder they share does no checking of its own, so the validator vets the lead byte, the
 * length and the continuation bytes before calling it, while counting and trimming rely on text
 * that is already well formed.
 */
#include "config/utf8.hpp"

#include <cstdint>

namespace vez::config {

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Decodes the scalar starting at `i` (text assumed well-formed); returns its byte length.
std::size_t decode_at(std::string_view text, std::size_t i, std::uint32_t& cp) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps the reads inside the view when the last sequence is cut short.
    if (i + len > text.size()) len = text.size() - i;
    // The shift leaves the payload bits of the lead byte. For E2 80 83 the mask is 0x0F, and cp
    // grows from 0x2 to 0x80 to 0x2003, which counts as white space.
    cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t min = 0;
        // C0 and C1 are left out because they could only start overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, min = 0x10000;
        } else {
            return false;
        }
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return false;
        }
        std::uint32_t cp = 0;
        decode_at(text, i, cp);
        // Catches what the byte checks let through: E0 80 80 decodes to 0, below the minimum
        // 0x800, and ED A0 80 decodes to the surrogate 0xD800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    // Each scalar has exactly one byte that is not a continuation byte.
    for (char c : text) count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return count;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::uint32_t cp = 0;
        const std::size_t len = decode_at(text, begin, cp);
        if (!is_white_space(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Backs up from the last byte to the lead byte of the final scalar, never past begin.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        std::uint32_t cp = 0;
        decode_at(text, start, cp);
        if (!is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace vez::config
