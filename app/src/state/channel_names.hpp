#pragma once
// Channel names: user edits with their limits, and installing the names saved in config.json.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "config/config.hpp"
#include "state/app_state.hpp"

namespace vez::state {

inline constexpr std::size_t MAX_DEVICE_NAME_BYTES = 128;
inline constexpr std::uint64_t MAX_CHANNEL = 63;
inline constexpr std::size_t MAX_CHANNEL_NAME_CHARS = 64;

// Stores the trimmed name (absent, empty or blank removes it), saves config.json and publishes
// ChannelNameUpdate. An edit outside the limits is logged and dropped.
boost::asio::awaitable<void> set_channel_name(std::shared_ptr<AppState> state,
                                              std::string device_name, std::uint64_t channel,
                                              std::optional<std::string> name);

// Replaces the whole map by the names loaded from the file, as they are (no limits applied).
void install_channel_names(AppState& state, const config::ChannelNames& names);

// The state's map in the file's form (for saves).
config::ChannelNames to_config_names(const ChannelNames& names);

}  // namespace vez::state
