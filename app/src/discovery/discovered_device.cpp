#include "discovery/discovered_device.hpp"

#include <utility>

namespace vez::discovery {

model::Device make_discovered_device(std::string address, std::uint16_t port, std::string fullname,
                                     const protocol::ParsedInstanceName& parsed) {
    model::Device device;
    device.address = std::move(address);
    device.port = port;
    device.instance_name = std::move(fullname);
    device.device_name = parsed.instance_label;
    device.model = parsed.model;
    device.product_id = parsed.product;
    device.last_seen = model::utc_now();
    device.online = false;
    device.packets_lost = 0;
    // Every default channel follows channel 0 as its link target, as the devices report it.
    device.channels.assign(parsed.channels, model::ChannelState{});
    return device;
}

}  // namespace vez::discovery
