/*
 * Pins the behaviour of a JSON reader that can be used in three ways: reading a whole value tree,
 * stepping through objects and arrays member by member, or skipping a value. Decoders built on it
 * depend on the exact error texts and on the line and column given with them, so the tables
 * compare whole messages. Calls return false or Step::Failed on an error, which is then fetched
 * with error(); the first error stays. finish() must follow the last read, since it is what
 * notices text after the document.
 */
#include "json/reader.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace vez::json {
namespace {

// Reads one whole document the way a caller that wants any value does.
std::string parse_error(std::string_view text) {
    Reader reader(text);
    Value value;
    // error() is dereferenced only after a failed call, because there is nothing to show when both
    // succeed.
    if (reader.read_value(value) && reader.finish()) return "ok";
    return reader.error()->text();
}

// Shared by the tests of full reading, array ends and skipping, so that their messages can be
// compared side by side.
struct SyntaxCase {
    std::string text;
    std::string error;
};

TEST(JsonReader, SyntaxErrorsCarryTheirTextAndPosition) {
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        {"x", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"[1ex]", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        // A \u escape fails at its first character that is not a hex digit, also when fewer
        // than four follow; only a text that ends inside the escape is EOF.
        {R"("\u12G4")", "invalid escape at line 1 column 6"},
        {R"("\uZ")", "invalid escape at line 1 column 4"},
        {R"("\u1")", "invalid escape at line 1 column 5"},
        {R"("\ud800\u00G0")", "invalid escape at line 1 column 12"},
        {R"("\ud800\u00)", "EOF while parsing a string at line 1 column 11"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_error(c.text), c.error) << c.text;
    }
}

// The limit is hit on opening a level: the 128th bracket fails at its own column, before any
// closing bracket is read.
TEST(JsonReader, NestingDeeperThan127LevelsFails) {
    EXPECT_EQ(parse_error(std::string(127, '[') + std::string(127, ']')), "ok");
    EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 1 column 128");
}

// The type follows from the spelling and the range. Without fraction or exponent, a number is U64
// if not negative and I64 if negative, and turns into F64 once it no longer fits:
// 18446744073709551615 is the last U64, one more is F64. "5.0" and "5e0" stay F64 although their
// value is whole. Too small a number becomes 0.0, whereas one too large is an error in the syntax
// table above.
TEST(JsonReader, NumbersKeepIntegerAndFloatApart) {
    struct NumberCase {
        std::string text;
        Number::Type type;
        // Compared as double, which cannot tell 18446744073709551615 from 18446744073709551616; at
        // these limits it is the type check that separates the cases.
        double value;
    };
    const NumberCase cases[] = {
        {"0", Number::Type::U64, 0},
        {"18446744073709551615", Number::Type::U64, 18446744073709551615.0},
        {"-1", Number::Type::I64, -1},
        {"-9223372036854775808", Number::Type::I64, -9223372036854775808.0},
        {"-9223372036854775809", Number::Type::F64, -9223372036854775809.0},
        {"18446744073709551616", Number::Type::F64, 18446744073709551616.0},
        {"-0", Number::Type::F64, -0.0},
        {"5.0", Number::Type::F64, 5.0},
        {"5e0", Number::Type::F64, 5.0},
        {"1e-400", Number::Type::F64, 0.0},
        {"0.1", Number::Type::F64, 0.1},
    };
    for (const auto& c : cases) {
        Reader reader(c.text);
        Number n;
        ASSERT_TRUE(reader.read_number(n) && reader.finish()) << c.text;
        EXPECT_EQ(n.type, c.type) << c.text;
        switch (n.type) {
            case Number::Type::U64:
                EXPECT_EQ(static_cast<double>(n.u64), c.value);
                break;
            case Number::Type::I64:
                EXPECT_EQ(static_cast<double>(n.i64), c.value);
                break;
            case Number::Type::F64:
                EXPECT_EQ(n.f64, c.value) << c.text;
                break;
        }
    }
    // 0.0 and -0.0 compare equal, so the table cannot prove that the sign was kept; signbit and
    // the printed form do.
    Reader minus_zero("-0");
    Number n;
    ASSERT_TRUE(minus_zero.read_number(n));
    EXPECT_TRUE(std::signbit(n.f64));
    EXPECT_EQ(describe_number(n), "floating point `-0.0`");
}

TEST(JsonReader, StringsResolveEscapesAndBorrowPlainText) {
    // A named string, because the view read below points into it and must not outlive it.
    const std::string text = R"(["plain", "a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00—"])";
    Reader reader(text);
    ASSERT_TRUE(reader.begin_array());
    ASSERT_EQ(reader.next_element(), Step::Item);
    std::string_view plain;
    ASSERT_TRUE(reader.read_string(plain));
    EXPECT_EQ(plain, "plain");
    EXPECT_GE(plain.data(), text.data());  // a view into the input, no copy
    EXPECT_LT(plain.data(), text.data() + text.size());
    ASSERT_EQ(reader.next_element(), Step::Item);
    std::string escaped;
    ASSERT_TRUE(reader.read_string(escaped));
    EXPECT_EQ(escaped, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80—");
    // Step::End only tells that no element is left; end_array() still has to be called before
    // finish().
    ASSERT_EQ(reader.next_element(), Step::End);
    EXPECT_TRUE(reader.end_array() && reader.finish());
}

TEST(JsonReader, MembersInOrderWithKeyPositionBeforeTheColon) {
    Reader reader(R"({"a" : 1, "a":{"x":[]}})");
    ASSERT_TRUE(reader.begin_object());
    std::string_view key;
    ASSERT_EQ(reader.next_member(key), Step::Item);
    EXPECT_EQ(key, "a");
    Number n;
    ASSERT_TRUE(reader.read_number(n));
    EXPECT_EQ(n.u64, 1u);
    // next_member stops right after the key's closing quote and leaves the colon to the following
    // value call. Here the second key fills columns 11 to 13 and the colon is at 14.
    ASSERT_EQ(reader.next_member(key), Step::Item);
    // A decoder that refuses a repeated key places its error just after the key.
    EXPECT_EQ(reader.position(), (Position{1, 13}));
    // fail_here returns false, so a decoder can record the error and return in one statement.
    EXPECT_FALSE(reader.fail_here("duplicate field `a`"));
    EXPECT_EQ(reader.error()->text(), "duplicate field `a` at line 1 column 13");
    EXPECT_EQ(reader.next_member(key), Step::Failed);  // the first error sticks
}

// The column shows how far the reader went. A scalar is read in full so that the message can quote
// it: "x" ends at column 15. An array or object is not entered, so the column remains 11, the
// colon. Errors met on the way win over the type error: a bad escape inside the string, or a
// missing colon, which is noticed in this call because next_member does not look for it.
TEST(JsonReader, InvalidTypeReadsScalarsButNotContainers) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {R"({"channel": "x"})", "invalid type: string \"x\", expected u8 at line 1 column 15"},
        {R"({"channel":null})", "invalid type: null, expected u8 at line 1 column 15"},
        {R"({"channel":true})", "invalid type: boolean `true`, expected u8 at line 1 column 15"},
        {R"({"channel":1.0})",
         "invalid type: floating point `1.0`, expected u8 at line 1 column 14"},
        {R"({"channel":-7})", "invalid type: integer `-7`, expected u8 at line 1 column 13"},
        {R"({"channel":[1]})", "invalid type: sequence, expected u8 at line 1 column 11"},
        {R"({"channel":{}})", "invalid type: map, expected u8 at line 1 column 11"},
        {R"({"channel":"\q"})", "invalid escape at line 1 column 14"},
        {R"({"channel" 5})", "expected `:` at line 1 column 12"},
    };
    for (const auto& c : cases) {
        Reader reader(c.text);
        std::string_view key;
        ASSERT_TRUE(reader.begin_object());
        ASSERT_EQ(reader.next_member(key), Step::Item);
        EXPECT_FALSE(reader.fail_invalid_type("u8"));
        EXPECT_EQ(reader.error()->text(), c.error) << c.text;
    }
}

TEST(JsonReader, ArrayEndReportsExtraElements) {
    const SyntaxCase cases[] = {
        {R"(["a",1,2])", "trailing characters at line 1 column 8"},
        {R"(["a",1,])", "trailing comma at line 1 column 8"},
        {R"(["a",1)", "EOF while parsing a list at line 1 column 6"},
    };
    for (const auto& c : cases) {
        Reader reader(c.text);
        ASSERT_TRUE(reader.begin_array());
        // Takes two elements as a decoder of a fixed pair would, then lets end_array() judge what
        // follows: another element, a dangling comma or the end of the text.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(reader.next_element(), Step::Item);
            ASSERT_TRUE(reader.skip_value());
        }
        EXPECT_FALSE(reader.end_array());
        EXPECT_EQ(reader.error()->text(), c.error) << c.text;
    }
}

TEST(JsonReader, SkippingChecksSyntaxOnlyAtAnyDepth) {
    // A thousand levels, far beyond the 127 allowed when reading a tree: skipping has no such
    // limit.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const std::string ok_cases[] = {
        deep, R"({"a":[1e400,-0,"\ud800",{"b":null}],"c":true})", "123", R"("")", "{}",
    };
    for (const auto& text : ok_cases) {
        Reader reader(text);
        // The message after << is evaluated only when the check fails, so error() is not
        // dereferenced on success.
        EXPECT_TRUE(reader.skip_value() && reader.finish()) << reader.error()->text();
    }
    const SyntaxCase bad[] = {
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[,]", "expected value at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 2})", "expected `,` or `}` at line 1 column 8"},
        {"[01]", "invalid number at line 1 column 3"},
        {R"(["\x"])", "invalid escape at line 1 column 4"},
        {R"(["\uZ"])", "invalid escape at line 1 column 5"},
        {R"(["\u12)", "EOF while parsing a string at line 1 column 6"},
        {"[[", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    };
    for (const auto& c : bad) {
        Reader reader(c.text);
        // finish() is not called, which proves that skip_value() itself finds each of these
        // errors.
        EXPECT_FALSE(reader.skip_value());
        EXPECT_EQ(reader.error()->text(), c.error) << c.text;
    }
}

TEST(JsonReader, ValueTreeKeepsKindsOrderAndRepeatedKeys) {
    Reader reader(R"({"b":1,"a":-2,"b":[null,true,"s",2.5]})");
    Value value;
    ASSERT_TRUE(reader.read_value(value) && reader.finish());
    // An object is a sequence of members, not a map: "b" appears twice, each with its own value,
    // in the order of the text. Refusing repeated keys is left to the caller.
    const auto& members = std::get<Object>(value.data);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(std::get<Number>(members[0].value.data).type, Number::Type::U64);
    EXPECT_EQ(std::get<Number>(members[1].value.data).i64, -2);
    const auto& items = std::get<Array>(members[2].value.data);
    ASSERT_EQ(items.size(), 4u);
    // Scalars are described with their value, while containers are described by kind alone.
    EXPECT_EQ(describe_unexpected(items[0]), "null");
    EXPECT_EQ(describe_unexpected(items[1]), "boolean `true`");
    EXPECT_EQ(describe_unexpected(items[2]), "string \"s\"");
    EXPECT_EQ(describe_unexpected(items[3]), "floating point `2.5`");
    EXPECT_EQ(describe_unexpected(members[2].value), "sequence");
    EXPECT_EQ(describe_unexpected(value), "map");
}

}  // namespace
}  // namespace vez::json
