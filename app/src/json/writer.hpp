#pragma once
// The program's one JSON appender. Compact output; the caller decides key order. Used for every
// record and event the program sends, so the text form and the byte-buffer form of a record come
// from the same code.
//
// Text values: ", \ and the control characters are escaped (\b \t \n \f \r, else \u00xx); every
// other character, / and non-ASCII included, goes out unchanged. Byte sequences that are not
// UTF-8 are replaced by U+FFFD, because a client's WebSocket rejects a text frame that is not
// UTF-8 and names from the network are not guaranteed to be.

#include <cassert>
#include <charconv>
#include <cmath>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vez::json {

// Shortest digits that read back as the same float, laid out plainly for decimal exponents -6 to
// 12 (always with a digit after the point), else as d[.ddd]e±x. Finite values only.
// Writes at most kMaxFloatChars characters to `buf` and returns how many.
inline constexpr std::size_t kMaxFloatChars = 32;
std::size_t format_f32(float value, char* buf);
// The same layout with the shortest digits of a 64-bit value (finite values only).
std::size_t format_f64(double value, char* buf);

// RFC 3339 UTC text without quotes: YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z, the fraction
// as short as the value allows and left out when zero.
inline constexpr std::size_t kMaxTimeChars = 48;
using UtcNanos = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
std::size_t format_utc_time(UtcNanos time, char* buf);

template <typename Buffer>
concept ByteBuffer =
    std::same_as<Buffer, std::string> || std::same_as<Buffer, std::vector<std::uint8_t>>;

template <ByteBuffer Buffer>
class Writer {
public:
    explicit Writer(Buffer& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A key written in the program as a literal is plain ASCII and needs no escaping, so it is
    // appended whole: most keys of every record take this path.
    template <std::size_t N>
    Writer& key(const char (&name)[N]) {
        separate();
        put('"');
        append(std::string_view(name, N - 1));
        append("\":");
        after_key_ = true;
        return *this;
    }

    // Writes the key of the next pair (with its comma); the value call follows.
    Writer& key(std::string_view name) {
        separate();
        quoted(name);
        put(':');
        after_key_ = true;
        return *this;
    }

    void null() { scalar("null"); }
    void boolean(bool value) { scalar(value ? "true" : "false"); }

    template <std::integral I>
        requires(!std::same_as<I, bool>)
    void integer(I value) {
        char buf[24];
        auto result = std::to_chars(buf, buf + sizeof buf, value);
        scalar(std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)));
    }

    template <std::integral I>
    void optional_integer(const std::optional<I>& value) {
        value ? integer(*value) : null();
    }

    void string(std::string_view text) {
        separate();
        quoted(text);
    }
    void optional_string(const std::optional<std::string>& text) {
        text ? string(*text) : null();
    }

    // Not finite -> null.
    void f32(float value) {
        if (!std::isfinite(value)) return null();
        char buf[kMaxFloatChars];
        scalar(std::string_view(buf, format_f32(value, buf)));
    }
    void optional_f32(const std::optional<float>& value) { value ? f32(*value) : null(); }

    void utc_time(UtcNanos time) {
        char buf[kMaxTimeChars + 2];
        buf[0] = '"';
        std::size_t n = 1 + format_utc_time(time, buf + 1);
        buf[n++] = '"';
        scalar(std::string_view(buf, n));
    }

private:
    void put(char c) { out_.push_back(static_cast<typename Buffer::value_type>(c)); }
    void append(std::string_view s) {
        if constexpr (std::same_as<Buffer, std::string>) {
            out_.append(s);
        } else {
            out_.insert(out_.end(), reinterpret_cast<const std::uint8_t*>(s.data()),
                        reinterpret_cast<const std::uint8_t*>(s.data()) + s.size());
        }
    }

    // Comma before every item of an object or list but its first; none right after a key.
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        const std::uint64_t bit = std::uint64_t{1} << depth_;
        if (depth_ > 0 && (has_items_ & bit)) put(',');
        has_items_ |= bit;
    }
    void scalar(std::string_view text) {
        separate();
        append(text);
    }
    void open(char c) {
        separate();
        put(c);
        ++depth_;
        assert(depth_ < 64);
        has_items_ &= ~(std::uint64_t{1} << depth_);
    }
    void close(char c) {
        assert(depth_ > 0);
        --depth_;
        put(c);
    }

    void quoted(std::string_view text);

    Buffer& out_;
    std::uint64_t has_items_ = 0;  // bit d: the open container at depth d has an item
    unsigned depth_ = 0;
    bool after_key_ = false;
};

// Length of the valid UTF-8 sequence starting at s[i] (2-4), or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

template <ByteBuffer Buffer>
void Writer<Buffer>::quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    put('"');
    std::size_t plain_from = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (std::size_t len = utf8_sequence_length(text, i)) {
                i += len;
                continue;
            }
        }
        append(text.substr(plain_from, i - plain_from));
        switch (c) {
            case '"': append("\\\""); break;
            case '\\': append("\\\\"); break;
            case '\b': append("\\b"); break;
            case '\t': append("\\t"); break;
            case '\n': append("\\n"); break;
            case '\f': append("\\f"); break;
            case '\r': append("\\r"); break;
            default:
                if (c < 0x20) {
                    const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
                    append(std::string_view(esc, sizeof esc));
                } else {
                    append("\xEF\xBF\xBD");
                }
        }
        plain_from = ++i;
    }
    append(text.substr(plain_from));
    put('"');
}

}  // namespace vez::json
