/*
 * Renders a log event as one line of text, either for the console with optional ANSI styling or as
 * a JSON object. Both forms append to the caller's string and share the timestamp, the level table
 * and the layout of finite doubles. They part ways at field values: each form visits the value and
 * picks the notation by the type it holds. Strings in the JSON form go through the program's JSON
 * writer, while the fixed keys and punctuation are written here directly.
 */
#include "log/format.hpp"

#include <cmath>

#include <fmt/format.h>

#include "json/writer.hpp"

namespace vez::log {

namespace {

constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view ITALIC = "\x1b[3m";
constexpr std::string_view RESET = "\x1b[0m";

// How each level is named on the console (padded to one width), in its colour, and in JSON.
struct LevelNames {
    std::string_view console;
    std::string_view colour;
    std::string_view json;
};

constexpr LevelNames level_names(Level level) {
    switch (level) {
        case Level::Trace:
            return {"TRACE", "\x1b[35m", "TRACE"};
        case Level::Debug:
            return {"DEBUG", "\x1b[34m", "DEBUG"};
        case Level::Info:
            return {" INFO", "\x1b[32m", "INFO"};
        case Level::Warn:
            return {" WARN", "\x1b[33m", "WARN"};
        case Level::Error:
            return {"ERROR", "\x1b[31m", "ERROR"};
    }
    // Reached only for a value outside the cases above; the console name keeps the same width of
    // five.
    return {"?????", "", "?"};
}

// " name=" before a value on the console: the name in italics, the sign dimmed.
void append_console_key(std::string& out, std::string_view name, std::string_view suffix,
                        bool ansi) {
    out += ' ';
    if (ansi) out += ITALIC;
    out += name;
    out += suffix;
    // RESET clears every style at once, so the dim style has to be switched on after it for the
    // sign.
    if (ansi) out += RESET;
    if (ansi) out += DIM;
    out += '=';
    if (ansi) out += RESET;
}

// JSON string literal, by the same rules as every other JSON the program writes.
void append_json_string(std::string& out, std::string_view text) {
    // The writer is a temporary whose destructor cuts the string back to what was written, so the
    // caller can append again as soon as this statement ends. A new writer adds no comma, which
    // leaves separators to the callers.
    json::Writer<std::string>(out).string(text);
}

}  // namespace

void append_console_value(std::string& out, const Field& field, bool ansi) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string_view>) {
                out += debug_quoted(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                out += format_double(v);
            } else if constexpr (std::is_same_v<T, DisplayText> || std::is_same_v<T, DebugText>) {
                append_escaped(out, v.text, Escaping::controls);
            } else if constexpr (std::is_same_v<T, ErrorText>) {
                append_escaped(out, v.text, Escaping::controls);
                // The sources follow as if they were a second field: a field "err" with two
                // sources reads err=text err.sources=[a, b]. An empty list adds nothing.
                if (!v.sources.empty()) {
                    append_console_key(out, field.name, ".sources", ansi);
                    out += '[';
                    for (std::size_t i = 0; i < v.sources.size(); ++i) {
                        if (i) out += ", ";
                        append_escaped(out, v.sources[i], Escaping::controls);
                    }
                    out += ']';
                }
            } else {
                fmt::format_to(std::back_inserter(out), "{}", v);
            }
        },
        field.value);
}

namespace {

void append_json_value(std::string& out, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string_view>) {
                append_json_string(out, v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no notation for NaN or infinity, so they become null before
                // format_double can return their names.
                out += std::isfinite(v) ? format_double(v) : "null";
            } else if constexpr (std::is_same_v<T, DisplayText> || std::is_same_v<T, DebugText> ||
                                 std::is_same_v<T, ErrorText>) {
                // An error contributes only its own text here; its source list is written on the
                // console only.
                append_json_string(out, v.text);
            } else {
                fmt::format_to(std::back_inserter(out), "{}", v);
            }
        },
        value);
}

}  // namespace

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    // Both special cases return early, since "inf" has neither a point nor an 'e' and would
    // otherwise gain ".0" below.
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", value);
    // The plus sign is dropped from exponents, so 1e+20 reads 1e20; negative exponents stay as
    // they are.
    if (const auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
    // A whole number such as 3 becomes 3.0, so that it still reads as a floating-point value. Text
    // with an exponent is left alone.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string format_timestamp(SystemTime time) {
    using namespace std::chrono;
    // Anything finer than a microsecond is cut off, and the fraction below always has six digits:
    // 1,500 microseconds print as .001500.
    const auto micros = time_point_cast<microseconds>(time);
    // Rounding down to the day keeps the time of day from going negative for times before 1970.
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                       clock.subseconds().count());
}

void append_console_line(std::string& out, const Event& event, SystemTime time, bool ansi) {
    const LevelNames level = level_names(event.level);
    if (ansi) out += DIM;
    out += format_timestamp(time);
    if (ansi) out += RESET;
    out += ' ';
    if (ansi) out += level.colour;
    out += level.console;
    if (ansi) out += RESET;
    out += ' ';
    if (ansi) out += DIM;
    out += event.target;
    out += ':';
    if (ansi) out += RESET;
    out += ' ';
    if (!event.file.empty() || event.line != 0) {
        if (ansi) out += DIM;
        if (!event.file.empty()) {
            out += event.file;
            out += ':';
        }
        if (event.line != 0) fmt::format_to(std::back_inserter(out), "{}:", event.line);
        if (ansi) out += RESET;
        out += ' ';
    }
    append_escaped(out, event.message, Escaping::controls);
    for (const Field& field : event.fields) {
        // Fields whose names start with "log." are left off the console, but append_json_line
        // still writes them.
        if (field.name.starts_with("log.")) continue;
        append_console_key(out, field.name, "", ansi);
        append_console_value(out, field, ansi);
    }
    out += '\n';
}

void append_json_line(std::string& out, const Event& event, SystemTime time,
                      std::uint64_t thread_number) {
    // The timestamp and level name are placed between quotes unescaped, because they contain no
    // character that JSON needs escaped.
    out += "{\"timestamp\":\"";
    out += format_timestamp(time);
    out += "\",\"level\":\"";
    out += level_names(event.level).json;
    out += "\",\"fields\":{\"message\":";
    append_json_string(out, event.message);
    for (const Field& field : event.fields) {
        // The message is always the first member of "fields", so each further field can take a
        // comma without checking whether it is the first.
        out += ',';
        append_json_string(out, field.name);
        out += ':';
        append_json_value(out, field.value);
    }
    // The brace closes "fields"; the target, file, line and thread are members of the outer
    // object.
    out += "},\"target\":";
    append_json_string(out, event.target);
    if (!event.file.empty()) {
        out += ",\"filename\":";
        append_json_string(out, event.file);
    }
    if (event.line != 0) fmt::format_to(std::back_inserter(out), ",\"line_number\":{}", event.line);
    // The doubled brace is fmt's spelling of a single one and closes the outer object; thread 3
    // ends the line with "ThreadId(3)"} and a newline.
    fmt::format_to(std::back_inserter(out), ",\"threadId\":\"ThreadId({})\"}}\n", thread_number);
}

}  // namespace vez::log
