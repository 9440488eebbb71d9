#pragma once
// JSON pull reader: the caller walks the text token by token and decodes straight into its own
// records, so the exact error texts and positions are the reader's and no document tree is built
// unless asked for (read_value).
//
// Operations return false (or Step::Failed) on the first error; the error is kept in the reader
// and every later operation fails at once. Positions: line = 1 + line feeds before the point,
// column = bytes from the start of that line to the point. A character that is not allowed is
// placed just after itself ("peek" errors); a text that ends too early at its end; errors found
// after a value was read, just after the last character read ("here" errors).
//
// Containers follow a two-call pattern so that a decoder can place its own errors exactly:
// next_member / next_element report Step::End when the closing bracket is next, without reading
// it; end_object / end_array then read it (and report what stands there instead).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vez::json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

struct Error {
    std::string message;
    Position position;
    // "<message> at line L column C"
    std::string text() const;
};

// A number as read: integers without fraction or exponent stay integers (u64 when not negative,
// i64 when negative); everything else, -0 and integers beyond both ranges included, is f64.
struct Number {
    enum class Type : std::uint8_t { U64, I64, F64 };
    Type type = Type::U64;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    double f64 = 0.0;
};

// Kind of the value that starts at the next character.
enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// General value, for the rare paths that must hold a value before knowing what it means.
// Objects keep their members in text order, repeated keys included.
// Members are a struct of their own, not std::pair: a pair's constructor constraints ask whether
// Value is default-constructible while Value is still incomplete, which libstdc++ under clang
// rejects.
struct Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;
struct Value {
    std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data;
};
struct Member {
    std::string key;
    Value value;
};

enum class Step : std::uint8_t { Item, End, Failed };

// Nesting depth at which a container fails with "recursion limit exceeded" (127 levels pass).
inline constexpr std::size_t DEFAULT_DEPTH_LIMIT = 128;

class Reader {
  public:
    explicit Reader(std::string_view text, std::size_t depth_limit = DEFAULT_DEPTH_LIMIT);

    // --- Low level -----------------------------------------------------------------------------
    // Skips JSON white space; the next character, or nullopt at the end of the text.
    std::optional<char> peek();
    // Reads one character (after white space skipped by peek()).
    void advance() { ++index_; }
    // Point just after the last character read.
    Position position() const;
    bool failed() const { return error_.has_value(); }
    const std::optional<Error>& error() const { return error_; }
    // Records an error placed just after the last character read; returns false.
    bool fail_here(std::string message);
    // Records an error placed just after the next character (or at the end); returns false.
    bool fail_at_peek(std::string message);

    // --- Values --------------------------------------------------------------------------------
    // Kind of the next value; fails with "EOF while parsing a value" or "expected value".
    std::optional<Kind> peek_kind();
    bool read_null();
    bool read_bool(bool& out);
    bool read_number(Number& out);
    // The string's text with escapes resolved. The view points into the input when the string
    // has no escapes, otherwise into a buffer of the reader; it stays valid until the next read.
    bool read_string(std::string_view& out);
    bool read_string(std::string& out);
    // Checks the next value's syntax at any depth (numbers are not range-checked) and drops it.
    bool skip_value();
    // Reads the next value whole, counting its containers against the depth limit.
    bool read_value(Value& out);

    // --- Containers ----------------------------------------------------------------------------
    // Reads "{" / "[" (the next character must be it); fails with "recursion limit exceeded".
    bool begin_object();
    bool begin_array();
    // Next member: reads its key; the ":" is read with the value (so an error about the key
    // lies just after it). Step::End when "}" is next (not read).
    Step next_member(std::string_view& key);
    // Next element: Step::Item when a value follows (not read), Step::End when "]" is next.
    Step next_element();
    // Read the closing bracket ("trailing comma", "trailing characters", EOF errors otherwise).
    bool end_object();
    bool end_array();

    // Only white space may follow the top-level value ("trailing characters").
    bool finish();

    // --- Format errors -------------------------------------------------------------------------
    // "invalid type: <the next value described>, expected <expected>". A scalar is read first
    // (the error then lies after it, or is the scalar's own syntax error); an array or object is
    // not read.
    bool fail_invalid_type(std::string_view expected);

  private:
    bool read_value_at(Value& out);
    bool parse_string_body(std::string_view& out);
    bool parse_escape();
    bool parse_unicode_escape();
    bool decode_hex_escape(std::uint16_t& out);
    bool skip_string_body();
    bool parse_number_after_sign(bool positive, Number& out);
    bool parse_float_tail(std::size_t start, Number& out);
    bool parse_ident(std::string_view rest);
    bool enter(char bracket);
    bool take_pending_colon();
    bool ignore_integer();
    bool ignore_decimal();
    bool ignore_exponent();
    Position position_of(std::size_t index) const;
    std::optional<char> next_char();
    char raw_peek() const { return index_ < text_.size() ? text_[index_] : '\0'; }

    std::string_view text_;
    std::size_t index_ = 0;
    std::size_t depth_ = 0;
    std::size_t depth_limit_;
    bool first_ = false;
    bool pending_colon_ = false;
    std::string scratch_;
    std::optional<Error> error_;
};

// Descriptions used in "invalid type" texts.
std::string describe_unexpected(const Value& value);  // null, boolean `true`, sequence, …
std::string describe_number(const Number& number);    // integer `-1`, floating point `1.0`
std::string describe_string(std::string_view text);   // string "a\"b"
// Shortest text that reads back to the same double, in the JSON writer's layout (5.0, -0.0, 1e+20).
std::string format_float(double value);

}  // namespace vez::json
