#pragma once
// The Device record a resolved device service contributes to the registry.

#include <cstdint>
#include <string>

#include "model/records.hpp"
#include "protocol/instance_name.hpp"

namespace vez::discovery {

// The record discovery knows of a device: address, port, names and product from the instance
// name, default channels for the 8-channel converter, offline, no MONITORING content yet.
model::Device make_discovered_device(std::string address, std::uint16_t port, std::string fullname,
                                     const protocol::ParsedInstanceName& parsed);

}  // namespace vez::discovery
