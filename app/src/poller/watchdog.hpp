#pragma once
// The second task of a socket generation: flags silent devices, asks for a socket rebuild while
// any device is offline, and reports the MONITORING counters once a second.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "async/notify.hpp"
#include "async/stop_token.hpp"
#include "state/app_state.hpp"

namespace vez::network::device_poller {

inline constexpr auto WATCHDOG_TICK = std::chrono::milliseconds(500);
inline constexpr auto SILENCE_LIMIT = std::chrono::seconds(1);

boost::asio::awaitable<void> monitoring_watchdog(std::shared_ptr<state::AppState> state,
                                                 std::shared_ptr<async::StopToken> stop,
                                                 std::shared_ptr<async::Notify> rebuild_request);

// One silence check over a copy of the registry; returns true when any device is not online.
boost::asio::awaitable<bool> check_silence(std::shared_ptr<state::AppState> state);

}  // namespace vez::network::device_poller
