#pragma once
// Routes the embedded mDNS library's own log lines into our logging under the target "avahi".

#include <string_view>

#include "log/log.hpp"

namespace vez::discovery {

inline constexpr std::string_view AVAHI_LOG_TARGET = "avahi";

// Installs the bridge for the whole process; later calls do nothing. Daemon creation calls it
// too, so no library line is ever written by the library's default handler to stderr.
void install_avahi_log_bridge();

// The level a library line is logged at. A second mDNS stack on the host is normal here (the
// browser and the advertiser each run one), so that warning is only worth a DEBUG line.
log::Level avahi_line_level(int avahi_level, std::string_view text);

}  // namespace vez::discovery
