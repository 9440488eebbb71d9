#pragma once
// CONTROL datagrams: the only way the program changes a device. Five bytes, big-endian values,
// sent from the active interface's IPv4 address to port 1312 of the device, fire-and-forget.

#include <array>
#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "model/records.hpp"
#include "state/app_state.hpp"

namespace vez::state {

inline constexpr std::uint16_t CONTROL_PORT = 1312;

using ControlPacket = std::array<std::uint8_t, 5>;

// The 16-bit channel configuration word: flags and low-cut in the low byte, link_id in the high one.
std::uint16_t incfg_word(const model::ChannelState& channel);

ControlPacket build_incfg_packet(std::uint8_t channel, std::uint16_t word);
// A gain of exactly 0 goes out as 1: the device reads 0x0000 differently.
ControlPacket build_pdb_packet(std::uint8_t channel, std::int16_t pdb);
// The limits may come in either order; the smaller (as signed numbers) goes first.
ControlPacket build_pot_packet(std::uint8_t channel, std::int8_t min_db, std::int8_t max_db);
ControlPacket build_fs_packet(std::uint8_t fs);
// Intensities above 100 % are sent as 100.
ControlPacket build_led_packet(std::uint8_t led);
ControlPacket build_pot_lock_packet(bool locked);
// Indices above 2 are sent as 2 (meter range).
ControlPacket build_mref_packet(std::uint8_t index, std::int16_t value);

// The senders read the interface address, build the bytes, send and log the outcome. Nothing is
// returned and nothing retried. `state` and `address` must outlive the awaited call.
boost::asio::awaitable<void> send_control_incfg(const AppState& state, std::string_view address,
                                                std::uint8_t channel, std::uint16_t word);
boost::asio::awaitable<void> send_control_pdb(const AppState& state, std::string_view address,
                                              std::uint8_t channel, std::int16_t pdb);
boost::asio::awaitable<void> send_control_pot(const AppState& state, std::string_view address,
                                              std::uint8_t channel, std::int8_t min_db,
                                              std::int8_t max_db);
boost::asio::awaitable<void> send_control_fs(const AppState& state, std::string_view address,
                                             std::uint8_t fs);
boost::asio::awaitable<void> send_control_led(const AppState& state, std::string_view address,
                                              std::uint8_t led);
boost::asio::awaitable<void> send_control_pot_lock(const AppState& state, std::string_view address,
                                                   bool locked);
boost::asio::awaitable<void> send_control_mref(const AppState& state, std::string_view address,
                                               std::uint8_t index, std::int16_t value);

}  // namespace vez::state
