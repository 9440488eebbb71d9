/*
 * Routes each event given to emit to an active capture, then to the console and, when one is
 * installed, to the file writer's queue. The filter and sinks are published once through an atomic
 * pointer; before that, the default directives and standard error stand in. g_min_level is the
 * shared gate: install sets it from the filter, the first Capture lowers it to Trace, and the last
 * one to end restores it. All Capture objects share one locked event list.
 */
#include "log/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "log/capture.hpp"
#include "log/format.hpp"
#include "log/setup.hpp"
#include "log/thread_number.hpp"
#include "log/utf8.hpp"

namespace vez::log {

namespace detail {
// Starts at Debug, so before install a Trace statement (0 < 1) stops at the macro, while an Info
// statement (2) reaches emit, where the default filter decides.
std::atomic<std::uint8_t> g_min_level{static_cast<std::uint8_t>(Level::Debug)};
}  // namespace detail

namespace {

struct Installed {
    Filter filter;
    int console_fd;
    bool ansi;
    std::shared_ptr<LogWriter> file;
};

// Set once and never freed: threads may log until the process ends.
std::atomic<const Installed*> g_installed{nullptr};

const Filter& default_filter() {
    static const Filter filter = Filter::defaults();
    return filter;
}

const Filter& active_filter() {
    const Installed* installed = g_installed.load(std::memory_order_acquire);
    return installed ? installed->filter : default_filter();
}

// The console is shared by every thread; one write per line under this lock keeps lines whole.
void write_line(int fd, std::string_view line) {
    static std::mutex console_mutex;
    std::lock_guard lock(console_mutex);
    while (!line.empty()) {
        // A short write is continued: if 60 of 100 bytes go out, the next call starts at byte 60.
        // Failures other than an interruption give up the rest of the line.
        const ssize_t n = ::write(fd, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

struct CaptureState {
    std::mutex mutex;
    int active = 0;
    std::vector<CapturedEvent> events;
};

CaptureState& capture_state() {
    static CaptureState state;
    return state;
}

std::atomic<bool> g_capturing{false};

// Copies everything into owned strings, since the event holds views that need not outlive the call
// to emit. Values are rendered before the lock is taken, in the console's unstyled form, so that
// is the spelling a caller compares with.
void record_capture(const Event& event) {
    CapturedEvent captured{event.level, std::string(event.target), std::string(event.message), {}};
    for (const Field& field : event.fields) {
        std::string value;
        append_console_value(value, field, false);
        captured.fields.emplace_back(std::string(field.name), std::move(value));
    }
    auto& state = capture_state();
    std::lock_guard lock(state.mutex);
    state.events.push_back(std::move(captured));
}

}  // namespace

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
    return active_filter().enabled(level, target);
}

void emit(const Event& event) {
    // Recorded before filtering, so a capture also sees events that the sinks drop.
    if (g_capturing.load(std::memory_order_relaxed)) record_capture(event);
    const Installed* installed = g_installed.load(std::memory_order_acquire);
    const Filter& filter = installed ? installed->filter : default_filter();
    // Needed although the macro has checked the level: during a capture g_min_level is Trace, so
    // events the filter rejects get this far.
    if (static_cast<std::uint8_t>(event.level) < filter.most_verbose() ||
        !filter.enabled(event.level, event.target)) {
        return;
    }
    const auto now = std::chrono::system_clock::now();
    std::string console;
    console.reserve(160);
    append_console_line(console, event, now, installed ? installed->ansi : false);
    write_line(installed ? installed->console_fd : STDERR_FILENO, console);
    if (installed && installed->file) {
        std::string line;
        line.reserve(256);
        append_json_line(line, event, now, current_thread_number());
        installed->file->try_push(std::move(line));
    }
}

bool ansi_from_env() {
    const char* no_color = std::getenv("NO_COLOR");
    // Only a non-empty text turns styling off; bytes that are not UTF-8 are no text.
    return no_color == nullptr || *no_color == '\0' || !is_valid_utf8(no_color);
}

Result<void> install(SinkOptions options) {
    static std::mutex install_mutex;
    std::lock_guard lock(install_mutex);
    if (g_installed.load()) return Result<void>::failure("a logging facility is already installed");
    auto* installed = new Installed{std::move(options.filter), options.console_fd, options.ansi,
                                    std::move(options.file)};
    // Release pairs with the acquire loads, so a thread that sees the pointer also sees a complete
    // Installed.
    g_installed.store(installed, std::memory_order_release);
    // While a capture is active the gate must stay at Trace; the last Capture to end then takes
    // the level from this filter.
    if (!g_capturing.load()) detail::g_min_level.store(installed->filter.most_verbose());
    return Result<void>::success();
}

std::optional<std::string> CapturedEvent::field(std::string_view name) const {
    for (const auto& [n, v] : fields) {
        if (n == name) return v;
    }
    return std::nullopt;
}

Capture::Capture() {
    auto& state = capture_state();
    std::lock_guard lock(state.mutex);
    // Only the first capture empties the list; a nested one joins it and sees what was recorded
    // before.
    if (state.active++ == 0) {
        state.events.clear();
        g_capturing.store(true);
        detail::g_min_level.store(static_cast<std::uint8_t>(Level::Trace));
    }
}

Capture::~Capture() {
    auto& state = capture_state();
    std::lock_guard lock(state.mutex);
    if (--state.active == 0) {
        g_capturing.store(false);
        detail::g_min_level.store(active_filter().most_verbose());
    }
}

std::vector<CapturedEvent> Capture::events() const {
    auto& state = capture_state();
    std::lock_guard lock(state.mutex);
    return state.events;
}

std::vector<CapturedEvent> Capture::find(std::string_view message) const {
    std::vector<CapturedEvent> out;
    // events() returns a copy, so moving out of it leaves the shared list as it was.
    for (auto& e : events()) {
        if (e.message == message) out.push_back(std::move(e));
    }
    return out;
}

void Capture::clear() {
    auto& state = capture_state();
    std::lock_guard lock(state.mutex);
    state.events.clear();
}

}  // namespace vez::log
