#include "log/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace vez::log {

namespace detail {
std::atomic<std::uint8_t> g_min_level{static_cast<std::uint8_t>(Level::Debug)};
}  // namespace detail

namespace {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
    }
    return "?";
}

void append_value(std::string& out, const Value& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string_view>) {
                out += debug_quoted(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, DisplayText> || std::is_same_v<T, DebugText>) {
                out += v.text;
            } else if constexpr (std::is_same_v<T, ErrorText>) {
                out += v.text;
            } else {
                out += fmt::to_string(v);
            }
        },
        value);
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string debug_optional(const std::string* text) {
    return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string debug_list(const std::vector<std::string>& quoted_items) {
    std::string out = "[";
    for (std::size_t i = 0; i < quoted_items.size(); ++i) {
        if (i) out += ", ";
        out += quoted_items[i];
    }
    return out + "]";
}

bool enabled(Level level, std::string_view target) {
    const Level floor =
        target.starts_with("ve_zirezuzira") ? Level::Debug : Level::Warn;
    return level >= floor;
}

// Plain standard-error sink until the full facility is installed.
void emit(const Event& event) {
    if (!enabled(event.level, event.target)) return;
    std::string line = fmt::format("{} {}: {}:{}: {}", level_name(event.level), event.target,
                                   event.file, event.line, event.message);
    for (const Field& field : event.fields) {
        line += ' ';
        line += field.name;
        line += '=';
        append_value(line, field.value);
    }
    line += '\n';
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vez::log
