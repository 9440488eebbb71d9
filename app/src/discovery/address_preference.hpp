#pragma once
// Which address of a resolved device service becomes the device's address.

#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace vez::discovery {

// Sort key of a resolved address, smaller first: routable IPv4 0, 169.254.0.0/16 1, IPv6 2.
int address_preference(const boost::asio::ip::address& address);

// The IPv4 addresses of a resolved service as dotted text, routable before link-local, the
// order within each class kept.
std::vector<std::string> preferred_ipv4(const std::vector<boost::asio::ip::address>& addresses);

}  // namespace vez::discovery
