/*
 * Loads and saves the program's settings as a JSON file. Loading goes from read_file through
 * parse_config, and a failure at either step is logged and gives defaults, so the caller gets a
 * usable AppConfig. Saving takes a process-wide mutex, obtains the settings, formats them and
 * replaces the file by way of a temporary one. The parsing helpers return false once the reader
 * has failed, and parse_config then turns the reader's recorded error into the result.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "config/paths.hpp"
#include "config/utf8.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::config {

namespace {

namespace fs = std::filesystem;
using log::targets::config;

// JSON string literal, by the same rules as every other JSON the program writes.
void append_quoted(std::string& out, std::string_view text) {
    json::Writer<std::string>(out).string(text);
}

// Channel keys are decimal text that fits 64 bits, without sign or leading zeros.
std::optional<std::uint64_t> parse_channel_key(std::string_view key) {
    // A lone "0" is a valid key, "07" is not, so each number has one spelling and two different
    // keys cannot name the same channel.
    if (key.empty() || (key.size() > 1 && key[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently. With value
        // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while for a digit 6 the
        // bound drops to 1844674407370955160 and the key is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool read_active_interface(json::Reader& reader, std::optional<std::string>& out) {
    const auto kind = reader.peek_kind();
    if (!kind) return false;
    // An explicit null clears the setting; it still has to be consumed so that the reader moves on
    // to the next member.
    if (*kind == json::Kind::Null) {
        out.reset();
        return reader.read_null();
    }
    std::string name;
    if (!reader.read_string(name)) return false;
    out = std::move(name);
    return true;
}

// Reads a JSON object (a map) member by member: `read_member(key)` reads each value. The key
// is only valid until the value is read.
template <typename ReadMember>
bool read_map(json::Reader& reader, ReadMember read_member) {
    // The kind is checked first so that a wrong type is reported as "a map" was expected, rather
    // than as a failed begin_object().
    const auto kind = reader.peek_kind();
    if (!kind) return false;
    if (*kind != json::Kind::Object) return reader.fail_invalid_type("a map");
    if (!reader.begin_object()) return false;
    while (true) {
        std::string_view key;
        const json::Step step = reader.next_member(key);
        if (step == json::Step::Failed) return false;
        if (step == json::Step::End) break;
        if (!read_member(key)) return false;
    }
    return reader.end_object();
}

bool read_channel_map(json::Reader& reader, std::unordered_map<std::uint64_t, std::string>& out) {
    return read_map(reader, [&](std::string_view key) {
        const auto channel = parse_channel_key(key);
        if (!channel)
            return reader.fail_here("invalid value: expected key to be a number in quotes");
        std::string name;
        if (!reader.read_string(name)) return false;
        // A channel listed twice keeps its last name; only the top-level fields are refused as
        // duplicates.
        out.insert_or_assign(*channel, std::move(name));
        return true;
    });
}

bool read_channel_names(json::Reader& reader, ChannelNames& out) {
    return read_map(reader, [&](std::string_view key) {
        // Copied before the nested map is read, because reading the value invalidates `key`.
        std::string device(key);
        std::unordered_map<std::uint64_t, std::string> channels;
        if (!read_channel_map(reader, channels)) return false;
        // A repeated device replaces the whole earlier map; the channels of the two are not
        // merged.
        out.insert_or_assign(std::move(device), std::move(channels));
        return true;
    });
}

// Reads the form that format_config writes. Members may come in either order, a missing one leaves
// its default in `out`, and unknown ones are skipped. On failure `out` may be partly filled, so
// the caller has to discard it.
bool read_object_form(json::Reader& reader, AppConfig& out) {
    if (!reader.begin_object()) return false;
    bool seen_interface = false;
    bool seen_names = false;
    while (true) {
        std::string_view key;
        const json::Step step = reader.next_member(key);
        if (step == json::Step::Failed) return false;
        if (step == json::Step::End) break;
        if (key == "active_interface") {
            // exchange returns the old flag while setting it: false at the first occurrence, true
            // at the second, which is then refused.
            if (std::exchange(seen_interface, true)) {
                return reader.fail_here("duplicate field `active_interface`");
            }
            if (!read_active_interface(reader, out.active_interface)) return false;
        } else if (key == "channel_names") {
            if (std::exchange(seen_names, true)) {
                return reader.fail_here("duplicate field `channel_names`");
            }
            if (!read_channel_names(reader, out.channel_names)) return false;
        } else if (!reader.skip_value()) {
            return false;
        }
    }
    return reader.end_object();
}

// Reads the settings by position, the interface first and the channel names second. A shorter
// array leaves the remaining fields at their defaults.
bool read_array_form(json::Reader& reader, AppConfig& out) {
    if (!reader.begin_array()) return false;
    json::Step step = reader.next_element();
    if (step == json::Step::Item) {
        if (!read_active_interface(reader, out.active_interface)) return false;
        step = reader.next_element();
        if (step == json::Step::Item) {
            if (!read_channel_names(reader, out.channel_names)) return false;
        }
    }
    // Covers both next_element() calls, since `step` holds the result of whichever ran last.
    if (step == json::Step::Failed) return false;
    return reader.end_array();
}

// A missing file is kept apart from other errors because it is normal on a first start:
// load_config logs it at debug level, not as a warning.
struct ReadOutcome {
    enum class Kind { Text, NotFound, Failed } kind;
    std::string text;  // file content, or the error's description
};

ReadOutcome read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since later calls may overwrite errno; the read error below is saved
        // before close() for the same reason.
        const int err = errno;
        if (err == ENOENT) return {ReadOutcome::Kind::NotFound, {}};
        return {ReadOutcome::Kind::Failed, std::system_category().message(err)};
    }
    std::string text;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return {ReadOutcome::Kind::Failed, std::system_category().message(err)};
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the complete text, because a character may be split between two buffer loads.
    if (!is_valid_utf8(text))
        return {ReadOutcome::Kind::Failed, "stream did not contain valid UTF-8"};
    return {ReadOutcome::Kind::Text, std::move(text)};
}

// write() may accept only part of the text, so the loop drops what was written and goes on with
// the rest. On false, errno still holds the cause for replace_file to pick up.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes the text to a temporary file in the same folder and renames it over `path`; a crash at
// any point leaves either the old file or the new one.
std::error_code replace_file(const fs::path& path, std::string_view text) {
    // The temporary file sits beside the target because rename() replaces atomically only within
    // one file system. Its name is fixed, so two saves must not overlap; save_mutex() sees to that
    // within this process.
    const fs::path temp = fs::path(path).concat(".tmp");
    // O_TRUNC clears whatever an interrupted save left under this name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {errno, std::system_category()};
    std::error_code ec;
    // The data must reach the disk before the rename, otherwise a power cut could leave the new
    // name pointing at an empty or partial file.
    if (!write_all(fd, text) || ::fsync(fd) != 0) ec = {errno, std::system_category()};
    // A failing close() counts as a failed write too, but does not hide an earlier error.
    if (::close(fd) != 0 && !ec) ec = {errno, std::system_category()};
    if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = {errno, std::system_category()};
    // The old file is untouched on this path; only the temporary one is removed.
    if (ec) {
        ::unlink(temp.c_str());
        return ec;
    }
    // The rename itself lives in the folder; flush it too so it survives a power cut.
    if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// A function-local static is created on first use, and the language makes that creation
// thread-safe.
std::mutex& save_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The caller holds save_mutex(). Failures are logged and not returned, so the caller does not
// learn whether the settings reached the disk.
void write_config(const AppConfig& config_value) {
    const fs::path path = config_path();
    const fs::path dir = path.parent_path();
    std::error_code ec;
    // Creates missing parent folders as well; a folder that already exists is not an error.
    fs::create_directories(dir, ec);
    if (ec) {
        VEZ_WARN(config, "Could not create config dir", {"dir", log::display(dir.native())},
                 {"error", log::error(ec)});
        return;
    }
    if (const std::error_code write_error = replace_file(path, format_config(config_value))) {
        VEZ_WARN(config, "Config write failed", {"path", log::display(path.native())},
                 {"error", log::error(write_error)});
        return;
    }
    VEZ_DEBUG(config, "Config saved", {"path", log::display(path.native())});
}

}  // namespace

Result<AppConfig> parse_config(std::string_view text) {
    json::Reader reader(text);
    AppConfig parsed;
    bool ok = false;
    if (const auto kind = reader.peek_kind()) {
        if (*kind == json::Kind::Object) {
            ok = read_object_form(reader, parsed);
        } else if (*kind == json::Kind::Array) {
            ok = read_array_form(reader, parsed);
        } else {
            // The return value is not needed: `ok` is still false, and the call is made to record
            // the error read below.
            reader.fail_invalid_type("struct AppConfig");
        }
    }
    if (ok && reader.finish()) return Result<AppConfig>::success(std::move(parsed));
    // Relies on the reader having recorded an error on each path that leads here; a helper that
    // returned false without one would leave nothing to dereference.
    return Result<AppConfig>::failure(reader.error()->text());
}

// Lays the JSON out by hand with two-space indentation. Each separator is written before its
// entry, so the last entry has no trailing comma.
std::string format_config(const AppConfig& config_value) {
    std::string out = "{\n  \"active_interface\": ";
    if (config_value.active_interface) {
        append_quoted(out, *config_value.active_interface);
    } else {
        out += "null";
    }
    out += ",\n  \"channel_names\": ";
    if (config_value.channel_names.empty()) {
        out += "{}";
    } else {
        out += "{";
        bool first_device = true;
        for (const auto& [device, channels] : config_value.channel_names) {
            // Only the first device gets no comma: exchange yields true once and false from then
            // on.
            out += std::exchange(first_device, false) ? "\n    " : ",\n    ";
            append_quoted(out, device);
            out += ": ";
            if (channels.empty()) {
                out += "{}";
                continue;
            }
            out += "{";
            bool first_channel = true;
            for (const auto& [channel, name] : channels) {
                // JSON keys must be strings, so the number is put in quotes; to_string writes no
                // sign or leading zeros, which is the form parse_channel_key accepts.
                out += std::exchange(first_channel, false) ? "\n      \"" : ",\n      \"";
                out += std::to_string(channel);
                out += "\": ";
                append_quoted(out, name);
            }
            out += "\n    }";
        }
        out += "\n  }";
    }
    out += "\n}";
    return out;
}

AppConfig load_config() {
    const fs::path path = config_path();
    const ReadOutcome file = read_file(path);
    switch (file.kind) {
        case ReadOutcome::Kind::NotFound:
            VEZ_DEBUG(config, "No config yet, using defaults",
                      {"path", log::display(path.native())});
            return {};
        case ReadOutcome::Kind::Failed:
            VEZ_WARN(config, "Config read failed, using defaults",
                     {"path", log::display(path.native())}, {"error", log::error(file.text)});
            return {};
        case ReadOutcome::Kind::Text:
            break;
    }
    Result<AppConfig> parsed = parse_config(file.text);
    if (!parsed) {
        VEZ_WARN(config, "Config parse failed, using defaults",
                 {"path", log::display(path.native())}, {"error", log::error(parsed.error())});
        return {};
    }
    const auto& iface = parsed.value().active_interface;
    const std::string iface_text = log::debug_optional(iface ? &*iface : nullptr);
    VEZ_INFO(config, "Loaded config", {"path", log::display(path.native())},
             {"iface", log::debug(iface_text)});
    // Moved out only after the log line, because `iface` refers into `parsed`. value() returns a
    // reference, so without the move this would copy.
    return std::move(parsed.value());
}

void save_config(AppConfig config_value) {
    // Moving out of the captured settings is fine because save_config_from calls the function
    // exactly once.
    save_config_from([&config_value]() -> AppConfig { return std::move(config_value); });
}

void save_config_from(const std::function<AppConfig()>& take_copy) {
    // The copy is taken under the same lock as the write, so saves reach the disk in the order
    // their copies were made and an older state cannot overwrite a newer one. `take_copy` must not
    // save by itself: the mutex is not recursive.
    std::lock_guard lock(save_mutex());
    write_config(take_copy());
}

}  // namespace vez::config
