/*
 * Pins the exact bytes of the two log line formats, console text and JSON. The tests build an
 * Event by hand, append it to a string with a fixed time, and compare the whole line, so spacing,
 * key order and the final newline all count. Further tests cover the escaping of control
 * characters, both through whole console lines and directly through debug_quoted.
 */
#include "log/format.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace vez::log {
namespace {

using namespace std::chrono;

// Fixed so that the expected text can be spelled out. The 123456 microseconds fill all six
// fraction digits.
const SystemTime TIME = sys_days{2026y / March / 31} + 23h + 59min + 58s + 123456us;

std::string console(const Event& event, bool ansi) {
    std::string out;
    append_console_line(out, event, TIME, ansi);
    return out;
}

TEST(LogFormat, ConsoleLineHasTimestampLevelTargetPlaceMessageAndFields) {
    const std::string dir = "/tmp/x/logs";
    // The two fields differ in form: a plain string is printed in quotes, a display value bare.
    const Event event{Level::Info,
                      "ve_zirezuzira",
                      "Starting VE Zirezuzira",
                      "app/src/main.cpp",
                      55,
                      {{"version", "1.0.0"}, {"log_dir", display(dir)}}};
    // The level is right-aligned to five columns, hence two spaces before INFO.
    EXPECT_EQ(console(event, false),
              "2026-03-31T23:59:58.123456Z  INFO ve_zirezuzira: app/src/main.cpp:55: Starting VE "
              "Zirezuzira version=\"1.0.0\" log_dir=/tmp/x/logs\n");
    // The escapes are dim (2), green (32) and italic (3), each closed by a reset (0). The padding
    // space of the level lies inside the coloured part.
    EXPECT_EQ(console(event, true),
              "\x1b[2m2026-03-31T23:59:58.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
              "\x1b[2mve_zirezuzira:\x1b[0m \x1b[2mapp/src/main.cpp:55:\x1b[0m Starting VE "
              "Zirezuzira \x1b[3mversion\x1b[0m\x1b[2m=\x1b[0m\"1.0.0\" "
              "\x1b[3mlog_dir\x1b[0m\x1b[2m=\x1b[0m/tmp/x/logs\n");
}

TEST(LogFormat, ConsoleValueForms) {
    const Event event{Level::Warn,
                      "t",
                      "m",
                      "",
                      0,
                      {{"n", -3},
                       {"u", 7u},
                       {"f", 1.0},
                       {"g", 0.25f},
                       {"b", false},
                       {"d", debug("Some(\"x\")")},
                       {"e", error("bad", {"cause one", "two"})},
                       {"log.target", "hidden"}}};
    // A whole double keeps its ".0", the causes of an error go into a separate e.sources entry,
    // and the log.target field does not appear at all.
    EXPECT_EQ(console(event, false),
              "2026-03-31T23:59:58.123456Z  WARN t: m n=-3 u=7 f=1.0 g=0.25 b=false d=Some(\"x\") "
              "e=bad e.sources=[cause one, two]\n");
}

TEST(LogFormat, ConsoleEscapesControlCharactersInValues) {
    // A device name holding a terminal escape or a line break must not reach the terminal raw.
    const std::string hostile =
        "dev\x1b[2J\nFAKE\xc2\x9b"
        "1m\x7f";
    // The message ends in a carriage return, so the checks cover the message as well as the three
    // kinds of value.
    const Event event{
        Level::Info, "t", "m\r",
        "",          0,   {{"name", display(hostile)}, {"text", hostile}, {"err", error(hostile)}}};
    const std::string line = console(event, false);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(line.find('\x7f'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // The first line break found is the last character, so the one inside the device name was
    // escaped and the event stays on one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // A display value gets the same escapes as a quoted one, just without the quotes.
    EXPECT_NE(line.find("name=dev\\u{1b}[2J\\nFAKE\\u{9b}1m\\u{7f}"), std::string::npos) << line;
    EXPECT_NE(line.find("text=\"dev\\u{1b}[2J\\nFAKE"), std::string::npos) << line;
}

TEST(LogFormat, QuotedTextEscapesQuotesBackslashesNulAndControlsOnly) {
    struct Case {
        std::string_view text, quoted;
    };
    // The NUL case needs its explicit length of 7, as a view made from the bare literal would stop
    // after "nul". In the last case U+0085 is a control character and is escaped, while the
    // no-break space and the accented letter pass through unchanged.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {std::string_view("nul\0end", 7), R"("nul\0end")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {"\x01\x7f", R"("\u{1}\u{7f}")"},
        {"c1\xc2\x85 nbsp\xc2\xa0 \xc3\xa9", "\"c1\\u{85} nbsp\xc2\xa0 \xc3\xa9\""},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.text;
}

TEST(LogFormat, JsonLineKeysInOrderAndValuesTyped) {
    const std::string dir = "/tmp/x/logs";
    const Event event{Level::Info,
                      "ve_zirezuzira",
                      "Ready — \"go\"…",
                      "app/src/main.cpp",
                      55,
                      {{"version", "1.0.0"},
                       {"log_dir", display(dir)},
                       {"n", -1},
                       {"nan", std::numeric_limits<double>::quiet_NaN()},
                       {"f", 2.0},
                       {"ok", true},
                       {"dbg", debug("None")},
                       {"err", error("e\x01")}}};
    std::string line;
    append_json_line(line, event, TIME, 3);
    EXPECT_EQ(
        line,
        "{\"timestamp\":\"2026-03-31T23:59:58.123456Z\",\"level\":\"INFO\",\"fields\":{"
        "\"message\":\"Ready — \\\"go\\\"…\",\"version\":\"1.0.0\",\"log_dir\":\"/tmp/x/logs\","
        "\"n\":-1,\"nan\":null,\"f\":2.0,\"ok\":true,\"dbg\":\"None\",\"err\":\"e\\u0001\"},"
        "\"target\":\"ve_zirezuzira\",\"filename\":\"app/src/main.cpp\",\"line_number\":55,"
        "\"threadId\":\"ThreadId(3)\"}\n");
    // The trailing newline is cut off before parsing. The view points into line, which must not
    // change while the reader is in use.
    json::Reader reader(std::string_view(line).substr(0, line.size() - 1));
    json::Value value;
    EXPECT_TRUE(reader.read_value(value) && reader.finish());
}

TEST(LogFormat, JsonLineLeavesOutUnknownPlace) {
    std::string line;
    // Without a place the filename and line_number keys are left out, rather than written as an
    // empty string and 0.
    append_json_line(line, Event{Level::Error, "avahi", "x", "", 0, {}}, TIME, 9);
    EXPECT_EQ(line,
              "{\"timestamp\":\"2026-03-31T23:59:58.123456Z\",\"level\":\"ERROR\",\"fields\":{"
              "\"message\":\"x\"},\"target\":\"avahi\",\"threadId\":\"ThreadId(9)\"}\n");
}

}  // namespace
}  // namespace vez::log
