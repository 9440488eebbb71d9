#pragma once
// The host's usable network adapters.

#include <vector>

#include "model/records.hpp"

namespace vez::network {

// Adapters with an IPv4 address and none in 127.0.0.0/8, in the order the system reports them.
// Enumeration failure is logged and gives an empty list.
std::vector<model::NetworkInterface> list_interfaces();

}  // namespace vez::network
