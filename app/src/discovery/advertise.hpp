#pragma once
// The advertiser: announces the web server by mDNS on the active interface under the program's
// own host name, withdrawn and registered anew on every restart message.

#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "state/app_state.hpp"

namespace vez::discovery {

inline constexpr std::string_view HTTP_SERVICE_TYPE = "_http._tcp.local.";
inline constexpr std::string_view ADVERTISED_INSTANCE = "ve-zirezuzira";
inline constexpr std::string_view ADVERTISED_HOST_LABEL = "ve-zirezuzira";
inline constexpr std::string_view ADVERTISED_HOST = "ve-zirezuzira.local.";

// Runs for the life of the process; `port` is the web server's port.
boost::asio::awaitable<void> run_advertiser(std::shared_ptr<state::AppState> state,
                                            std::uint16_t port);

}  // namespace vez::discovery
