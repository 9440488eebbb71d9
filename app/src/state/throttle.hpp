#pragma once
// 50 ms send throttles for the CONTROL kinds that arrive in bursts: gains per (device, channel) and
// LED intensity per device. The first value of a burst leaves at once, the newest value of the
// rest leaves once, 50 ms after the previous datagram; values in between are dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "state/app_state.hpp"

namespace vez::state {

inline constexpr std::chrono::milliseconds CONTROL_THROTTLE_INTERVAL{50};

// Awaits the send when it goes out at once; otherwise leaves the value pending for a detached
// trailing task (started here when none is pending yet) and returns without waiting.
boost::asio::awaitable<void> send_pdb_throttled(std::shared_ptr<AppState> state,
                                                std::string_view address, std::uint8_t channel,
                                                std::int16_t pdb);
boost::asio::awaitable<void> send_led_throttled(std::shared_ptr<AppState> state,
                                                std::string_view address, std::uint8_t led);

}  // namespace vez::state
