/*
 * Walks a JSON text once from front to back, with index_ marking the next unread byte and the
 * first error making later value and container calls fail. A scalar read starts with peek_kind,
 * which reads the colon owed by the last key, skips white space and picks the kind from one
 * character; the scalar is then consumed, or fail_invalid_type describes what stands there.
 * Containers go through enter, then next_member or next_element before each item, then the
 * matching end call, with first_ and depth_ shared by all levels. skip_value checks syntax without
 * using those two.
 */
#include "json/reader.hpp"

#include "json/writer.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include <fmt/format.h>

#include "base/debug_text.hpp"

namespace vez::json {

namespace {

constexpr std::string_view CONTROL_IN_STRING =
    "control character (\\u0000-\\u001F) found while parsing a string";

// Exactly the four characters JSON allows between tokens; isspace would also take vertical tab and
// form feed, and it depends on the locale.
bool is_ws(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Gives 0 to 15, or -1 for a character that is not a hex digit, so the sign must be tested before
// the result is used.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one code point as one to four UTF-8 bytes, six bits per continuation byte. For example
// 0xE9 takes the second branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9. Surrogates are not
// filtered here; parse_unicode_escape combines or rejects them first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The window toolkit switches the process to the user's locale; numbers in JSON always use ".".
double parse_double_c(const std::string& digits) {
    // Created on the first call and kept for the life of the process, so later numbers don't pay
    // for a new locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(digits.c_str(), nullptr, c_locale);
}

}  // namespace

std::string Error::text() const {
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

Reader::Reader(std::string_view text, std::size_t depth_limit)
    : text_(text), depth_limit_(depth_limit) {}

Position Reader::position_of(std::size_t index) const {
    Position p;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++p.line;
            line_start = i + 1;
        }
    }
    p.column = index - line_start;
    return p;
}

Position Reader::position() const {
    return position_of(index_);
}

// Only the first error is kept, so an outer caller that reports again while unwinding can't
// replace the more exact inner one. The constant false lets callers return the call directly.
bool Reader::fail_here(std::string message) {
    if (!error_) error_ = Error{std::move(message), position_of(index_)};
    return false;
}

// The unread character counts as read for the position: in "[x" with index_ at 1 the error lies at
// column 2. The minimum keeps the point inside the text when nothing is left.
bool Reader::fail_at_peek(std::string message) {
    if (!error_) {
        error_ = Error{std::move(message), position_of(std::min(text_.size(), index_ + 1))};
    }
    return false;
}

// The white space is consumed for good, so afterwards index_ stands on the returned character.
// read_bool and read_number rely on this when they look at text_[index_] directly.
std::optional<char> Reader::peek() {
    while (index_ < text_.size() && is_ws(text_[index_])) ++index_;
    if (index_ == text_.size()) return std::nullopt;
    return text_[index_];
}

std::optional<char> Reader::next_char() {
    if (index_ == text_.size()) return std::nullopt;
    return text_[index_++];
}

// Reads the colon that next_member left unread. The flag is cleared first, so a second call for
// the same value, as when peek_kind is followed by enter or fail_invalid_type, passes straight
// through. It is also where value reads notice an earlier error.
bool Reader::take_pending_colon() {
    if (error_) return false;
    if (!pending_colon_) return true;
    pending_colon_ = false;
    const auto c = peek();
    if (!c) return fail_at_peek("EOF while parsing an object");
    if (*c != ':') return fail_at_peek("expected `:`");
    advance();
    return true;
}

std::optional<Kind> Reader::peek_kind() {
    if (!take_pending_colon()) return std::nullopt;
    const auto c = peek();
    if (!c) {
        fail_at_peek("EOF while parsing a value");
        return std::nullopt;
    }
    switch (*c) {
        case 'n':
            return Kind::Null;
        case 't':
        case 'f':
            return Kind::Bool;
        case '"':
            return Kind::String;
        case '[':
            return Kind::Array;
        case '{':
            return Kind::Object;
        default:
            if (*c == '-' || is_digit(*c)) return Kind::Number;
            fail_at_peek("expected value");
            return std::nullopt;
    }
}

// Matches the rest of a literal whose first letter the caller has consumed. Each character is read
// before it is compared, so in "nul1" the error lies after the "1", at column 4. What follows the
// word is not looked at: the "x" of "nullx" is left for the next container call or finish().
bool Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        const auto c = next_char();
        if (!c) return fail_here("EOF while parsing a value");
        if (*c != expected) return fail_here("expected ident");
    }
    return true;
}

bool Reader::read_null() {
    const auto kind = peek_kind();
    if (!kind) return false;
    if (*kind != Kind::Null) return fail_invalid_type("null");
    advance();
    return parse_ident("ull");
}

bool Reader::read_bool(bool& out) {
    const auto kind = peek_kind();
    if (!kind) return false;
    if (*kind != Kind::Bool) return fail_invalid_type("a boolean");
    // The first letter decides the value before the word is checked, so out may have changed even
    // when the call fails.
    out = text_[index_] == 't';
    advance();
    return parse_ident(out ? "rue" : "alse");
}

bool Reader::read_number(Number& out) {
    const auto kind = peek_kind();
    if (!kind) return false;
    if (*kind != Kind::Number) return fail_invalid_type("a number");
    if (text_[index_] == '-') {
        advance();
        return parse_number_after_sign(false, out);
    }
    return parse_number_after_sign(true, out);
}

bool Reader::parse_number_after_sign(bool positive, Number& out) {
    // The sign has already been consumed, so a negative number starts one byte back;
    // parse_float_tail needs the minus inside the slice it converts.
    const std::size_t start = positive ? index_ : index_ - 1;
    const auto first = next_char();
    if (!first) return fail_here("EOF while parsing a value");
    std::uint64_t significand = 0;
    if (*first == '0') {
        // JSON forbids leading zeros: "01" fails here, while "0", "0.5" and "0e1" go on.
        if (is_digit(raw_peek())) return fail_at_peek("invalid number");
    } else if (is_digit(*first)) {
        significand = static_cast<std::uint64_t>(*first - '0');
        while (is_digit(raw_peek())) {
            const auto digit = static_cast<std::uint64_t>(raw_peek() - '0');
            // Tests before multiplying, since unsigned overflow would wrap unnoticed. With
            // 1844674407370955161 read so far, a next digit of 5 still fits and gives the largest
            // 64-bit value, but a 6 lowers the limit to 1844674407370955160 and the number becomes
            // floating point.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                // Too long for 64 bits: the rest is read as a floating-point number.
                while (is_digit(raw_peek())) advance();
                return parse_float_tail(start, out);
            }
            significand = significand * 10 + digit;
            advance();
        }
    } else {
        return fail_here("invalid number");
    }
    const char next = raw_peek();
    if (next == '.' || next == 'e' || next == 'E') return parse_float_tail(start, out);
    if (positive) {
        out = Number{Number::Type::U64, significand, 0, 0.0};
    } else if (significand != 0 &&
               significand <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        // Negates in unsigned arithmetic, so the lowest signed value works as well: its magnitude
        // is 2^63, which has no positive signed counterpart to negate. For 5 the subtraction wraps
        // to 2^64 - 5, which converts to -5.
        out = Number{Number::Type::I64, 0, static_cast<std::int64_t>(0 - significand), 0.0};
    } else {
        // -0 and negatives beyond the signed range stay apart from the integers.
        return parse_float_tail(start, out);
    }
    return true;
}

// Entered with index_ just after the integer digits, and start at the first byte of the number,
// sign included. Fraction and exponent are both optional, so it also serves plain integers that
// don't fit and "-0", where it only converts the slice.
bool Reader::parse_float_tail(std::size_t start, Number& out) {
    if (raw_peek() == '.') {
        advance();
        bool any_digit = false;
        while (is_digit(raw_peek())) {
            advance();
            any_digit = true;
        }
        if (!any_digit) {
            return fail_at_peek(index_ < text_.size() ? "invalid number"
                                                      : "EOF while parsing a value");
        }
    }
    if (raw_peek() == 'e' || raw_peek() == 'E') {
        advance();
        if (raw_peek() == '+' || raw_peek() == '-') advance();
        // At least one digit must follow the optional sign: "1e+" ends in an end-of-text error,
        // "1e+x" in "invalid number" placed after the "x".
        const auto c = next_char();
        if (!c) return fail_here("EOF while parsing a value");
        if (!is_digit(*c)) return fail_here("invalid number");
        while (is_digit(raw_peek())) advance();
    }
    // The slice is copied because strtod_l needs a terminated string and text_ is only a view. The
    // syntax has been checked by now, so the whole slice is converted.
    const double value = parse_double_c(std::string(text_.substr(start, index_ - start)));
    // A value too large for a double, such as 1e999, comes back as infinity and is refused, so a
    // Number read from text is finite.
    if (std::isinf(value)) return fail_here("number out of range");
    out = Number{Number::Type::F64, 0, 0, value};
    return true;
}

bool Reader::read_string(std::string_view& out) {
    const auto kind = peek_kind();
    if (!kind) return false;
    if (*kind != Kind::String) return fail_invalid_type("a string");
    advance();
    return parse_string_body(out);
}

bool Reader::read_string(std::string& out) {
    std::string_view view;
    if (!read_string(view)) return false;
    out.assign(view);
    return true;
}

// Expects the opening quote to be consumed and reads through the closing one. The bytes are
// compared as unsigned, because with a signed char the bytes of multi-byte UTF-8 characters would
// be negative and look like control characters.
bool Reader::parse_string_body(std::string_view& out) {
    const std::size_t start = index_;
    // Plain run: no escape, so the text can be handed out without a copy.
    while (index_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[index_]);
        if (c == '"') {
            out = text_.substr(start, index_ - start);
            advance();
            return true;
        }
        if (c == '\\' || c < 0x20) break;
        advance();
    }
    // Reached at an escape, a control character or the end of the text, with that character still
    // unread. The run so far is copied and the loop below goes on from there, so in ab\tc the
    // buffer starts as "ab". Filling scratch_ overwrites the text behind any earlier view into it.
    scratch_.assign(text_.substr(start, index_ - start));
    while (true) {
        const auto c = next_char();
        if (!c) return fail_here("EOF while parsing a string");
        const auto u = static_cast<unsigned char>(*c);
        if (u == '"') break;
        if (u == '\\') {
            if (!parse_escape()) return false;
        } else if (u < 0x20) {
            return fail_here(std::string(CONTROL_IN_STRING));
        } else {
            scratch_ += *c;
        }
    }
    out = scratch_;
    return true;
}

bool Reader::parse_escape() {
    const auto c = next_char();
    if (!c) return fail_here("EOF while parsing a string");
    switch (*c) {
        case '"':
            scratch_ += '"';
            return true;
        case '\\':
            scratch_ += '\\';
            return true;
        case '/':
            scratch_ += '/';
            return true;
        case 'b':
            scratch_ += '\b';
            return true;
        case 'f':
            scratch_ += '\f';
            return true;
        case 'n':
            scratch_ += '\n';
            return true;
        case 'r':
            scratch_ += '\r';
            return true;
        case 't':
            scratch_ += '\t';
            return true;
        case 'u':
            return parse_unicode_escape();
        default:
            return fail_here("invalid escape");
    }
}

// Digit by digit: the first character that is not a hex digit is the error, wherever the text
// goes on; only a text that ends inside the four digits is an end-of-text error.
bool Reader::decode_hex_escape(std::uint16_t& out) {
    // Builds the value from the most significant digit: "00e9" goes 0, 0, 14, 233. Four digits
    // can't exceed 0xFFFF, so the narrowing below loses nothing.
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const auto c = next_char();
        if (!c) return fail_here("EOF while parsing a string");
        const int digit = hex_value(*c);
        if (digit < 0) return fail_here("invalid escape");
        value = value * 16 + digit;
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

// Entered after the "u". Code units outside the surrogate range are written at once; 0xDC00 to
// 0xDFFF can't come first, and 0xD800 to 0xDBFF needs a partner, because UTF-8 has no encoding for
// half a pair.
bool Reader::parse_unicode_escape() {
    std::uint16_t n = 0;
    if (!decode_hex_escape(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(scratch_, n);
        return true;
    }
    // A leading surrogate must be followed by the \u escape of a trailing one.
    for (char expected : {'\\', 'u'}) {
        if (index_ == text_.size()) return fail_here("EOF while parsing a string");
        const bool matches = text_[index_] == expected;
        advance();
        if (!matches) return fail_here("unexpected end of hex escape");
    }
    std::uint16_t n2 = 0;
    if (!decode_hex_escape(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    append_utf8(scratch_, ((static_cast<std::uint32_t>(n - 0xD800) << 10) |
                           static_cast<std::uint32_t>(n2 - 0xDC00)) +
                              0x10000);
    return true;
}

// Counterpart of parse_string_body for text that is dropped. It leaves scratch_ alone, so a key
// view from next_member survives skipping that member's value.
bool Reader::skip_string_body() {
    while (true) {
        const auto c = next_char();
        if (!c) return fail_here("EOF while parsing a string");
        const auto u = static_cast<unsigned char>(*c);
        if (u == '"') return true;
        if (u == '\\') {
            // Skipped strings are checked for well-formed escapes only, not for valid surrogates.
            const auto e = next_char();
            if (!e) return fail_here("EOF while parsing a string");
            switch (*e) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u': {
                    std::uint16_t ignored = 0;
                    if (!decode_hex_escape(ignored)) return false;
                    break;
                }
                default:
                    return fail_here("invalid escape");
            }
        } else if (u < 0x20) {
            return fail_here(std::string(CONTROL_IN_STRING));
        }
    }
}

bool Reader::ignore_integer() {
    // At the end of the text first becomes '\0', so a lone minus falls to the last branch and
    // fails as "invalid number".
    const char first = index_ < text_.size() ? text_[index_++] : '\0';
    if (first == '0') {
        if (is_digit(raw_peek())) return fail_at_peek("invalid number");
    } else if (is_digit(first)) {
        while (is_digit(raw_peek())) advance();
    } else {
        return fail_here("invalid number");
    }
    if (raw_peek() == '.') return ignore_decimal();
    if (raw_peek() == 'e' || raw_peek() == 'E') return ignore_exponent();
    return true;
}

bool Reader::ignore_decimal() {
    advance();
    bool any_digit = false;
    while (is_digit(raw_peek())) {
        advance();
        any_digit = true;
    }
    if (!any_digit) return fail_at_peek("invalid number");
    if (raw_peek() == 'e' || raw_peek() == 'E') return ignore_exponent();
    return true;
}

bool Reader::ignore_exponent() {
    advance();
    if (raw_peek() == '+' || raw_peek() == '-') advance();
    const char first = index_ < text_.size() ? text_[index_++] : '\0';
    if (!is_digit(first)) return fail_here("invalid number");
    while (is_digit(raw_peek())) advance();
    return true;
}

// Each round reads one scalar or opening bracket, closes what ends there and steps to the next
// value. In [1,{"a":2}] the stack holds "[" while 1 is read and "[{" while 2 is read; then both
// brackets close in one run of the inner loop and the call returns. The stack is local, so the
// caller's own containers stay as they were.
bool Reader::skip_value() {
    if (!take_pending_colon()) return false;
    // Iterative, with its own stack of open brackets: skipped values have no depth limit.
    std::string open;
    bool after_comma = false;
    while (true) {
        const auto peeked = peek();
        if (!peeked) return fail_at_peek("EOF while parsing a value");
        if (after_comma && *peeked == ']') return fail_at_peek("trailing comma");
        after_comma = false;
        char frame = 0;
        switch (*peeked) {
            case 'n':
                advance();
                if (!parse_ident("ull")) return false;
                break;
            case 't':
                advance();
                if (!parse_ident("rue")) return false;
                break;
            case 'f':
                advance();
                if (!parse_ident("alse")) return false;
                break;
            case '-':
                advance();
                if (!ignore_integer()) return false;
                break;
            case '"':
                advance();
                if (!skip_string_body()) return false;
                break;
            case '[':
            case '{':
                frame = *peeked;
                advance();
                break;
            default:
                if (is_digit(*peeked)) {
                    if (!ignore_integer()) return false;
                    break;
                }
                return fail_at_peek("expected value");
        }
        // Tells whether a value has just ended inside frame. After an opening bracket it is false,
        // so "[," doesn't take the comma as a separator and fails in the next round with "expected
        // value".
        bool accept_comma = true;
        if (frame != 0) {
            accept_comma = false;
        } else if (open.empty()) {
            return true;
        } else {
            // Takes the enclosing container off the stack while deciding whether it ends here; if
            // it goes on, the push at the end of the round puts it back.
            frame = open.back();
            open.pop_back();
        }
        // Close every bracket that ends here, then step past the comma to the next value.
        while (true) {
            const auto c = peek();
            if (!c) {
                return fail_at_peek(frame == '[' ? "EOF while parsing a list"
                                                 : "EOF while parsing an object");
            }
            if (*c == ',' && accept_comma) {
                advance();
                after_comma = true;
                break;
            }
            if ((*c == ']' && frame == '[') || (*c == '}' && frame == '{')) {
                advance();
                if (open.empty()) return true;
                frame = open.back();
                open.pop_back();
                accept_comma = true;
                continue;
            }
            if (accept_comma) {
                return fail_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            }
            // Only a container just opened gets here: the character must begin its first element
            // or key, which the code after this loop or the next round checks.
            break;
        }
        // In an object the key and colon are read here, so each round of the outer loop starts at
        // a value. Clearing after_comma leaves the check for "]" at the top of the loop to arrays
        // alone.
        if (frame == '{') {
            const auto c = peek();
            if (!c) return fail_at_peek("EOF while parsing an object");
            if (after_comma && *c == '}') return fail_at_peek("trailing comma");
            after_comma = false;
            if (*c != '"') return fail_at_peek("key must be a string");
            advance();
            if (!skip_string_body()) return false;
            const auto colon = peek();
            if (!colon) return fail_at_peek("EOF while parsing an object");
            if (*colon != ':') return fail_at_peek("expected `:`");
            advance();
        }
        open.push_back(frame);
    }
}

bool Reader::enter(char bracket) {
    if (!take_pending_colon()) return false;
    const auto c = peek();
    if (!c || *c != bracket) return fail_invalid_type(bracket == '{' ? "a map" : "a sequence");
    // Checked before the bracket is read, so the error lies just after it. With a limit of 128,
    // depth_ 126 still opens level 127, while 127 fails. The limit also bounds the recursion of
    // read_value_at.
    if (depth_ + 1 >= depth_limit_) return fail_at_peek("recursion limit exceeded");
    advance();
    ++depth_;
    // One flag is enough for all levels: the parent has used up its own before a child can open,
    // and closing the child leaves it false.
    first_ = true;
    return true;
}

bool Reader::begin_object() {
    return enter('{');
}
bool Reader::begin_array() {
    return enter('[');
}

// Called before each key. A comma is required except before the first member, and a comma in first
// place falls through to "key must be a string". The key may point into scratch_, so copy it
// before reading a value that may hold escapes.
Step Reader::next_member(std::string_view& key) {
    if (error_) return Step::Failed;
    const bool first = std::exchange(first_, false);
    auto c = peek();
    // The comma operator records the error, drops the false and yields Failed.
    if (!c) return fail_at_peek("EOF while parsing an object"), Step::Failed;
    if (*c == '}') return Step::End;
    if (*c == ',' && !first) {
        advance();
        c = peek();
    } else if (!first) {
        return fail_at_peek("expected `,` or `}`"), Step::Failed;
    }
    if (!c) return fail_at_peek("EOF while parsing a value"), Step::Failed;
    if (*c == '}') return fail_at_peek("trailing comma"), Step::Failed;
    if (*c != '"') return fail_at_peek("key must be a string"), Step::Failed;
    advance();
    if (!parse_string_body(key)) return Step::Failed;
    pending_colon_ = true;
    return Step::Item;
}

// Leaves the value itself unread. A comma in first place is still reported as an Item; the value
// read that follows then fails on it with "expected value".
Step Reader::next_element() {
    if (error_) return Step::Failed;
    const bool first = std::exchange(first_, false);
    auto c = peek();
    if (!c) return fail_at_peek("EOF while parsing a list"), Step::Failed;
    if (*c == ']') return Step::End;
    if (*c == ',' && !first) {
        advance();
        c = peek();
    } else if (!first) {
        return fail_at_peek("expected `,` or `]`"), Step::Failed;
    }
    if (!c) return fail_at_peek("EOF while parsing a value"), Step::Failed;
    if (*c == ']') return fail_at_peek("trailing comma"), Step::Failed;
    return Step::Item;
}

bool Reader::end_object() {
    if (error_) return false;
    // Covers a container closed without asking for its first item; a flag left true would let the
    // parent accept its next item without a comma.
    first_ = false;
    const auto c = peek();
    if (!c) return fail_at_peek("EOF while parsing an object");
    if (*c == ',') return fail_at_peek("trailing comma");
    if (*c != '}') return fail_at_peek("trailing characters");
    advance();
    --depth_;
    return true;
}

bool Reader::end_array() {
    if (error_) return false;
    first_ = false;
    const auto c = peek();
    if (!c) return fail_at_peek("EOF while parsing a list");
    if (*c == ',') {
        // Steps past the comma to tell "[1,]" from "[1,2": the first is a trailing comma placed
        // after the bracket, the second trailing characters. end_object stops at the comma
        // instead, so its error lies just after it.
        advance();
        const auto after = peek();
        return fail_at_peek(after == ']' ? "trailing comma" : "trailing characters");
    }
    if (*c != ']') return fail_at_peek("trailing characters");
    advance();
    --depth_;
    return true;
}

bool Reader::finish() {
    if (error_) return false;
    if (peek()) return fail_at_peek("trailing characters");
    return true;
}

// Returns false on every path. A malformed scalar leaves its own syntax error in place, since the
// first one wins. With "a boolean" expected and 12 in the text, the result is "invalid type:
// integer `12`, expected a boolean" at column 2.
bool Reader::fail_invalid_type(std::string_view expected) {
    if (!take_pending_colon()) return false;
    const auto c = peek();
    if (!c) return fail_at_peek("EOF while parsing a value");
    std::string description;
    switch (*c) {
        case 'n':
            advance();
            if (!parse_ident("ull")) return false;
            description = "null";
            break;
        case 't':
        case 'f': {
            const bool value = *c == 't';
            advance();
            if (!parse_ident(value ? "rue" : "alse")) return false;
            description = fmt::format("boolean `{}`", value);
            break;
        }
        case '"': {
            advance();
            std::string_view text;
            if (!parse_string_body(text)) return false;
            description = describe_string(text);
            break;
        }
        case '[':
            // Not advanced, so the error for an array or object lies just before its opening
            // bracket.
            description = "sequence";
            break;
        case '{':
            description = "map";
            break;
        default: {
            if (*c != '-' && !is_digit(*c)) return fail_at_peek("expected value");
            Number number;
            const bool positive = *c != '-';
            if (!positive) advance();
            if (!parse_number_after_sign(positive, number)) return false;
            description = describe_number(number);
        }
    }
    return fail_here(fmt::format("invalid type: {}, expected {}", description, expected));
}

bool Reader::read_value(Value& out) {
    return read_value_at(out);
}

// Calls itself for elements and member values. Apart from null, out is assigned only once the
// whole value has been read, so a failure inside a container leaves the caller's old data in
// place.
bool Reader::read_value_at(Value& out) {
    const auto kind = peek_kind();
    if (!kind) return false;
    switch (*kind) {
        case Kind::Null:
            out.data = nullptr;
            return read_null();
        case Kind::Bool: {
            bool b = false;
            if (!read_bool(b)) return false;
            out.data = b;
            return true;
        }
        case Kind::Number: {
            Number n;
            if (!read_number(n)) return false;
            out.data = n;
            return true;
        }
        case Kind::String: {
            std::string s;
            if (!read_string(s)) return false;
            out.data = std::move(s);
            return true;
        }
        case Kind::Array: {
            if (!begin_array()) return false;
            Array items;
            while (true) {
                const Step step = next_element();
                if (step == Step::Failed) return false;
                if (step == Step::End) break;
                // The element is added empty and filled in place, which saves a move. The
                // reference is used only before the next emplace_back, which may reallocate.
                items.emplace_back();
                if (!read_value_at(items.back())) return false;
            }
            if (!end_array()) return false;
            out.data = std::move(items);
            return true;
        }
        case Kind::Object: {
            if (!begin_object()) return false;
            Object members;
            while (true) {
                std::string_view key;
                const Step step = next_member(key);
                if (step == Step::Failed) return false;
                if (step == Step::End) break;
                // The key is copied before the value is read, because a string with escapes in the
                // value would overwrite the buffer the view may point to.
                members.push_back(Member{std::string(key), Value{}});
                if (!read_value_at(members.back().value)) return false;
            }
            if (!end_object()) return false;
            out.data = std::move(members);
            return true;
        }
    }
    return false;
}

std::string format_float(double value) {
    // JSON has no notation for these values, so they are named here; only NaN differs from itself.
    // Numbers the Reader parsed don't take this path.
    if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "inf" : "-inf");
    char buf[kMaxFloatChars];
    return std::string(buf, format_f64(value, buf));
}

std::string describe_number(const Number& number) {
    switch (number.type) {
        case Number::Type::U64:
            return fmt::format("integer `{}`", number.u64);
        case Number::Type::I64:
            return fmt::format("integer `{}`", number.i64);
        case Number::Type::F64:
            return fmt::format("floating point `{}`", format_float(number.f64));
    }
    return {};
}

std::string describe_string(std::string_view text) {
    return "string " + base::debug_quoted(text);
}

// Gives the same wording as fail_invalid_type, but for a value already held in memory. Containers
// are only named, so their contents don't matter.
std::string describe_unexpected(const Value& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                return fmt::format("boolean `{}`", v);
            } else if constexpr (std::is_same_v<T, Number>) {
                return describe_number(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return describe_string(v);
            } else if constexpr (std::is_same_v<T, Array>) {
                return "sequence";
            } else {
                return "map";
            }
        },
        value.data);
}

}  // namespace vez::json
