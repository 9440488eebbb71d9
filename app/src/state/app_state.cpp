/*
 * Reads the shared state into copies, each taken under a shared lock, so callers work on them with
 * no lock held. The snapshot chains several reads, so a change made between two of them may show
 * in one part and not in another.
 */
#include "state/app_state.hpp"

#include "log/log.hpp"
#include "log/targets.hpp"
#include "network/interfaces.hpp"

namespace vez::state {

// The channels start without a subscriber: Broadcast hands out receivers only on subscribe().
AppState::AppState() {
    VEZ_DEBUG(log::targets::state, "AppState initialized",
              {"event_channel_capacity", EVENT_CHANNEL_CAPACITY});
}

std::vector<model::Device> AppState::get_devices() const {
    std::shared_lock lock(devices_lock);
    std::vector<model::Device> copies;
    copies.reserve(devices.size());
    // Cloning happens under the shared lock, so a writer waits until the last device is copied.
    for (const auto& [address, device] : devices) copies.push_back(model::clone_device(device));
    return copies;
}

model::StateSnapshot AppState::snapshot() const {
    model::StateSnapshot snap;
    snap.devices = get_devices();
    snap.interfaces = network::list_interfaces();
    snap.active_interface = active_interface_name();
    const std::string active = log::debug_optional(
        snap.active_interface ? &*snap.active_interface : nullptr);
    VEZ_DEBUG(log::targets::state, "State snapshot requested",
              {"device_count", snap.devices.size()},
              {"interface_count", snap.interfaces.size()}, {"active", log::debug(active)});
    return snap;
}

std::optional<std::string> AppState::active_interface_name() const {
    std::shared_lock lock(active_interface_lock);
    // The returned copy is made before the lock's destructor runs.
    return active_interface;
}

std::optional<boost::asio::ip::address_v4> AppState::active_interface_ip() const {
    std::shared_lock lock(interface_ip_lock);
    return interface_ip;
}

}  // namespace vez::state
