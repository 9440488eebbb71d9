/*
 * Validates UTF-8 in one forward pass, taking each sequence's length and the range of its second
 * byte from the lead byte, and stops at the first malformed one; empty input is valid.
 */
#include "web/utf8.hpp"

namespace vez::web {

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        // Narrowed below to refuse overlong forms (E0, F0), surrogates (ED) and values above
        // U+10FFFF (F4); ED A0 80 fails because A0 exceeds 9F.
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Must precede the reads of p[1] and beyond, which a truncated sequence would take past
        // the end.
        if (static_cast<std::size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            if (!continuation(p[i])) return false;
        }
        p += length;
    }
    return true;
}

}  // namespace vez::web
