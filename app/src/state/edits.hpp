#pragma once
// The edits a user makes in the web client. Each checks its arguments, changes the registry,
// sends the matching CONTROL datagram(s) once the device has sent MONITORING, and publishes an
// event so every client sees the edit. Failures are error texts for the caller; failed sends are
// only logged.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "model/records.hpp"
#include "base/result.hpp"
#include "state/app_state.hpp"

namespace vez::state {

// Pot-range limits in whole dB and the meter-reference bounds, in 1/256 dB.
inline constexpr std::int8_t POT_RANGE_MIN_DB = 0;
inline constexpr std::int8_t POT_RANGE_MAX_DB = 60;
inline constexpr std::uint8_t LED_MAX = 100;

// Switches, low-cut, link and gain of one channel; the client's bypass, overload, range, meters
// and link offset are ignored.
boost::asio::awaitable<Result<>> set_channel(std::shared_ptr<AppState> state, std::string address,
                                             std::uint64_t channel, model::ChannelState update);
// Limits are clamped into 0..60 dB and put in order; a gain outside the new range moves into it.
boost::asio::awaitable<Result<>> set_pot_range(std::shared_ptr<AppState> state,
                                               std::string address, std::uint64_t channel,
                                               std::int8_t min_db, std::int8_t max_db);
boost::asio::awaitable<Result<>> set_fs(std::shared_ptr<AppState> state, std::string address,
                                        std::uint8_t fs);
boost::asio::awaitable<Result<>> set_led(std::shared_ptr<AppState> state, std::string address,
                                         std::uint8_t led);
boost::asio::awaitable<Result<>> set_pot_lock(std::shared_ptr<AppState> state,
                                              std::string address, bool locked);
// Index 0 yellow threshold, 1 red threshold, 2 meter range; the yellow threshold is kept below
// the red one.
boost::asio::awaitable<Result<>> set_mref(std::shared_ptr<AppState> state, std::string address,
                                          std::uint8_t index, std::int16_t value);

}  // namespace vez::state
