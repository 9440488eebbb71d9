/*
 * Copies text byte by byte, replacing control characters with visible escapes and passing other
 * bytes through, so multi-byte UTF-8 characters stay whole. debug_quoted adds the surrounding
 * quotes that the quoted mode escapes inside the text.
 */
#include "base/debug_text.hpp"

#include <iterator>

#include <fmt/format.h>

namespace vez::base {

void append_escaped(std::string& out, std::string_view text, Escaping escaping) {
    const bool quoted = escaping == Escaping::quoted;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", next);
                ++i;
                continue;
            }
        }
        if (quoted && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (quoted && c == '\0') {
                    out += "\\0";
                } else if (c < 0x20 || c == 0x7F) {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    append_escaped(out, text, Escaping::quoted);
    out += '"';
    return out;
}

}  // namespace vez::base
