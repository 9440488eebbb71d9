#pragma once
// Delivery of one datagram from a chosen local IPv4 address.

#include <cstdint>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

namespace vez::network {

// Sends `bytes` to `target` from a socket of its own, bound to `local` with a system-chosen port,
// so the datagram leaves with the interface's address as its source. Returns the error of the first
// step that failed, or an empty code; nothing is logged and nothing is retried.
boost::asio::awaitable<boost::system::error_code> send_udp(boost::asio::ip::address_v4 local,
                                                           boost::asio::ip::udp::endpoint target,
                                                           std::span<const std::uint8_t> bytes);

}  // namespace vez::network
