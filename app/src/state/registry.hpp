#pragma once
// Registry updates driven by discovery and MONITORING. None of them fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "model/records.hpp"
#include "state/app_state.hpp"

namespace vez::state {

// Merges an incoming record into the registry and publishes DeviceOnline. `generation` is the
// selection generation the caller started under; an update from an older one is dropped.
boost::asio::awaitable<void> upsert_device(std::shared_ptr<AppState> state, model::Device device,
                                           std::optional<std::uint64_t> generation = std::nullopt);

// Removes the entry (if any) and publishes DeviceOffline.
boost::asio::awaitable<void> remove_device(std::shared_ptr<AppState> state, std::string address);

// Sets the online flag; publishes DeviceOnline with the stored record when it changed.
boost::asio::awaitable<void> set_broadcasting(std::shared_ptr<AppState> state, std::string address,
                                              bool broadcasting);

// Empties the registry and publishes one DeviceOffline per removed device.
boost::asio::awaitable<void> clear_devices(std::shared_ptr<AppState> state);

}  // namespace vez::state
