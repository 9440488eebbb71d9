#pragma once
// The program's one JSON appender. Compact output; the caller decides key order. Used for every
// record and event the program sends, so the text form and the byte-buffer form of a record come
// from the same code.
//
// Text values: ", \ and the control characters are escaped (\b \t \n \f \r, else \u00xx); every
// other character, / and non-ASCII included, goes out unchanged. Byte sequences that are not
// UTF-8 are replaced by U+FFFD, because a client's WebSocket rejects a text frame that is not
// UTF-8 and names from the network are not guaranteed to be.

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Writes straight into the buffer's storage: the buffer is grown ahead of each item and cut back
// to what was written when the writer goes away, so read the buffer only after that.
template <ByteBuffer Buffer>
class Writer {
public:
    explicit Writer(Buffer& out) : out_(out), cur_(end_of(out)), end_(cur_) {}
    ~Writer() { out_.resize(written()); }  // shrinking never allocates
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A key written in the program as a literal is plain ASCII and needs no escaping, so it is
    // copied whole: most keys of every record take this path.
    template <std::size_t N>
    Writer& key(const char (&name)[N]) {
        char* p = begin_item(N + 2);
        *p++ = '"';
        std::memcpy(p, name, N - 1);
        p += N - 1;
        *p++ = '"';
        *p++ = ':';
        end_item(p);
        after_key_ = true;
        return *this;
    }

    // Writes the key of the next pair (with its comma); the value call follows.
    Writer& key(std::string_view name) {
        end_item(begin_item(0));
        quoted(name);
        end_item(put(room(1), ':'));
        after_key_ = true;
        return *this;
    }

    void null() { literal("null"); }
    void boolean(bool value) { value ? literal("true") : literal("false"); }

    template <std::integral I>
        requires(!std::same_as<I, bool>)
    void integer(I value) {
        constexpr std::size_t kMaxDigits = 24;
        char* p = begin_item(kMaxDigits);
        // Most numbers in a record are flags, levels and small settings: one or two digits.
        using U = std::make_unsigned_t<I>;
        U magnitude = static_cast<U>(value);
        if constexpr (std::is_signed_v<I>) {
            if (value < 0) {
                *p++ = '-';
                magnitude = static_cast<U>(U{0} - magnitude);
            }
        }
        if (magnitude < 10) {
            *p++ = static_cast<char>('0' + magnitude);
        } else if (magnitude < 100) {
            *p++ = static_cast<char>('0' + magnitude / 10);
            *p++ = static_cast<char>('0' + magnitude % 10);
        } else {
            p = std::to_chars(p, p + kMaxDigits, magnitude).ptr;
        }
        end_item(p);
    }

    template <std::integral I>
    void optional_integer(const std::optional<I>& value) {
        value ? integer(*value) : null();
    }

    void string(std::string_view text) {
        end_item(begin_item(0));
        quoted(text);
    }
    void optional_string(const std::optional<std::string>& text) {
        text ? string(*text) : null();
    }

    // Not finite -> null.
    void f32(float value) {
        if (!std::isfinite(value)) return null();
        char* p = begin_item(kMaxFloatChars);
        end_item(p + format_f32(value, p));
    }
    void optional_f32(const std::optional<float>& value) { value ? f32(*value) : null(); }

    void utc_time(UtcNanos time) {
        char* p = begin_item(kMaxTimeChars + 2);
        *p++ = '"';
        p += format_utc_time(time, p);
        *p++ = '"';
        end_item(p);
    }

private:
    // The small steps below run for every item of every record; they are kept inline so that a
    // record's writer is straight-line code with one bounds check per item.
#define VEZ_JSON_INLINE [[gnu::always_inline]] inline

    static char* end_of(Buffer& b) { return reinterpret_cast<char*>(b.data()) + b.size(); }
    std::size_t written() const {
        return static_cast<std::size_t>(cur_ - reinterpret_cast<const char*>(out_.data()));
    }

    // Room for `n` more bytes at the end of what is written so far.
    VEZ_JSON_INLINE char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) [[unlikely]]
            grow(n);
        return cur_;
    }
    [[gnu::noinline]] void grow(std::size_t n) {
        const std::size_t used = written();
        out_.resize(std::max({out_.capacity(), 2 * out_.size(), used + n, std::size_t{64}}));
        cur_ = reinterpret_cast<char*>(out_.data()) + used;
        end_ = end_of(out_);
    }
    VEZ_JSON_INLINE static char* put(char* p, char c) {
        *p = c;
        return p + 1;
    }
    VEZ_JSON_INLINE void end_item(char* end) { cur_ = end; }

    // Room for an item of at most `n` bytes, after its comma: one before every item of an
    // object or list but its first, none right after a key.
    VEZ_JSON_INLINE char* begin_item(std::size_t n) {
        char* p = room(n + 1);
        if (after_key_) {
            after_key_ = false;
            return p;
        }
        const std::uint64_t bit = std::uint64_t{1} << depth_;
        if (depth_ > 0 && (has_items_ & bit)) *p++ = ',';
        has_items_ |= bit;
        return p;
    }
    template <std::size_t N>
    VEZ_JSON_INLINE void literal(const char (&text)[N]) {
        char* p = begin_item(N - 1);
        std::memcpy(p, text, N - 1);
        end_item(p + N - 1);
    }
    VEZ_JSON_INLINE void open(char c) {
        end_item(put(begin_item(1), c));
        ++depth_;
        assert(depth_ < 64);
        has_items_ &= ~(std::uint64_t{1} << depth_);
    }
    VEZ_JSON_INLINE void close(char c) {
        assert(depth_ > 0);
        --depth_;
        end_item(put(room(1), c));
    }
    void append(std::string_view s) {
        char* p = room(s.size());
        std::memcpy(p, s.data(), s.size());
        end_item(p + s.size());
    }

#undef VEZ_JSON_INLINE

    void quoted(std::string_view text);

    Buffer& out_;
    char* cur_;  // end of what is written; from here to end_ is room ahead
    char* end_;
    std::uint64_t has_items_ = 0;     // bit d: the open container at depth d has an item
    unsigned depth_ = 0;
    bool after_key_ = false;
};

// Length of the valid UTF-8 sequence starting at s[i] (2-4), or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

template <ByteBuffer Buffer>
void Writer<Buffer>::quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    end_item(put(room(1), '"'));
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
    end_item(put(room(1), '"'));
}

}  // namespace vez::json
