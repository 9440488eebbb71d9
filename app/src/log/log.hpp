#pragma once
// The program's one logging interface: every event is a level, a target, a fixed message and
// named, typed fields. Statements use the VEZ_TRACE … VEZ_ERROR macros; a statement whose level
// no directive enables costs one comparison and evaluates none of its fields.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/debug_text.hpp"

namespace vez::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Value given by its display text (written plain on the console).
struct DisplayText {
    std::string_view text;
};
// Value given by its debug text (written as it stands: already in debug form).
struct DebugText {
    std::string_view text;
};
// Error value: its display text and the display texts of its underlying causes.
struct ErrorText {
    std::string text;  // owned: error(std::error_code) builds it from a temporary
    std::vector<std::string> sources;
};

using Value =
    std::variant<std::string_view,  // text: debug form on the console ("…")
                 std::int64_t, std::uint64_t, double, bool, DisplayText, DebugText, ErrorText>;

struct Field {
    std::string_view name;
    Value value;

    Field(std::string_view n, std::string_view v) : name(n), value(v) {}
    Field(std::string_view n, const std::string& v) : name(n), value(std::string_view(v)) {}
    Field(std::string_view n, const char* v) : name(n), value(std::string_view(v)) {}
    Field(std::string_view n, bool v) : name(n), value(v) {}
    Field(std::string_view n, float v) : name(n), value(static_cast<double>(v)) {}
    Field(std::string_view n, double v) : name(n), value(v) {}
    Field(std::string_view n, DisplayText v) : name(n), value(v) {}
    Field(std::string_view n, DebugText v) : name(n), value(v) {}
    Field(std::string_view n, ErrorText v) : name(n), value(std::move(v)) {}
    template <typename I>
    requires(std::is_integral_v<I>&& std::is_signed_v<I>) Field(std::string_view n, I v)
        : name(n), value(static_cast<std::int64_t>(v)) {}
    template <typename I>
    requires(std::is_integral_v<I>&& std::is_unsigned_v<I> && !std::is_same_v<I, bool>)
        Field(std::string_view n, I v)
        : name(n), value(static_cast<std::uint64_t>(v)) {}
};

inline DisplayText display(std::string_view text) {
    return {text};
}
inline DebugText debug(std::string_view text) {
    return {text};
}
inline ErrorText error(std::string_view text, std::vector<std::string> sources = {}) {
    return {std::string(text), std::move(sources)};
}
inline ErrorText error(const std::error_code& ec) {
    return {ec.message(), {}};
}

// Debug forms of values, for fields whose value is optional or a list.
using base::debug_quoted;                                              // "a\"b"
std::string debug_optional(const std::string* text);                   // None / Some("…")
std::string debug_list(const std::vector<std::string>& quoted_items);  // ["a", "b"]

struct Event {
    Level level;
    std::string_view target;
    std::string_view message;
    std::string_view file;
    std::uint32_t line;
    std::initializer_list<Field> fields;
};

namespace detail {
// The most verbose level that any installed directive enables; Error + 1 means nothing is.
extern std::atomic<std::uint8_t> g_min_level;
}  // namespace detail

// True when some directive may enable this level; the per-target decision follows in emit().
inline bool level_may_pass(Level level) {
    return static_cast<std::uint8_t>(level) >= detail::g_min_level.load(std::memory_order_relaxed);
}

// Full decision for one target (used by emit and by the library bridge).
bool enabled(Level level, std::string_view target);

// Formats the event for every sink. Never fails, never blocks on file output.
void emit(const Event& event);

}  // namespace vez::log

#define VEZ_LOG(level_, target_, message_, ...)                                      \
    do {                                                                             \
        if (::vez::log::level_may_pass(level_)) {                                    \
            ::vez::log::emit(::vez::log::Event{level_,                               \
                                               target_,                              \
                                               message_,                             \
                                               __FILE__,                             \
                                               static_cast<std::uint32_t>(__LINE__), \
                                               {__VA_ARGS__}});                      \
        }                                                                            \
    } while (false)

#define VEZ_TRACE(target_, message_, ...) \
    VEZ_LOG(::vez::log::Level::Trace, target_, message_ __VA_OPT__(, ) __VA_ARGS__)
#define VEZ_DEBUG(target_, message_, ...) \
    VEZ_LOG(::vez::log::Level::Debug, target_, message_ __VA_OPT__(, ) __VA_ARGS__)
#define VEZ_INFO(target_, message_, ...) \
    VEZ_LOG(::vez::log::Level::Info, target_, message_ __VA_OPT__(, ) __VA_ARGS__)
#define VEZ_WARN(target_, message_, ...) \
    VEZ_LOG(::vez::log::Level::Warn, target_, message_ __VA_OPT__(, ) __VA_ARGS__)
#define VEZ_ERROR(target_, message_, ...) \
    VEZ_LOG(::vez::log::Level::Error, target_, message_ __VA_OPT__(, ) __VA_ARGS__)
