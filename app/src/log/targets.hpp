/*
 * Gives the target names as compile-time constants, so that log statements share one spelling;
 * "::" separates a module from the one it belongs to.
 */
#pragma once
// Log targets of the program's own modules.

#include <string_view>

namespace vez::log::targets {
inline constexpr std::string_view main = "ve_zirezuzira";
inline constexpr std::string_view state = "ve_zirezuzira::state";
inline constexpr std::string_view config = "ve_zirezuzira::config";
inline constexpr std::string_view network = "ve_zirezuzira::network";
// Spelled out in full, not built from network: a change to the parent's text must be repeated
// here.
inline constexpr std::string_view device_poller = "ve_zirezuzira::network::device_poller";
inline constexpr std::string_view discovery = "ve_zirezuzira::discovery";
inline constexpr std::string_view advertise = "ve_zirezuzira::discovery::advertise";
inline constexpr std::string_view protocol = "ve_zirezuzira::protocol";
inline constexpr std::string_view packet = "ve_zirezuzira::protocol::packet";
inline constexpr std::string_view web = "ve_zirezuzira::web";
}  // namespace vez::log::targets
