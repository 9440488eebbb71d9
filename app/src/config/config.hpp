#pragma once
// config.json: the saved active interface and channel names.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

namespace vez::config {

// device name -> (channel number -> name); the same type as the state's map.
using ChannelNames =
    std::unordered_map<std::string, std::unordered_map<std::uint64_t, std::string>>;

struct AppConfig {
    std::optional<std::string> active_interface;
    ChannelNames channel_names;

    bool operator==(const AppConfig&) const = default;
};

// The file's text: the object form (members in any order, each optional, others skipped) or the
// two-element array form. The error is the reader's text with its position.
Result<AppConfig> parse_config(std::string_view text);

// Pretty-printed, two blanks per level, no final line feed.
std::string format_config(const AppConfig& config);

// Never fails: every failure is logged and gives the defaults.
AppConfig load_config();

// Writes a temporary file beside config.json, flushes it to disk and renames it over the old one,
// so an interrupted save leaves the previous file. Failures are logged and dropped.
void save_config(AppConfig config);

// Same, but the configuration is taken by `take_copy` while this process's saves are held off,
// so of two overlapping saves the later one writes the later state.
void save_config_from(const std::function<AppConfig()>& take_copy);

}  // namespace vez::config
