#pragma once
// From a browse event to the registry: the Device a resolved service contributes, and the tasks
// that add it or remove the device a withdrawn service announced.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "discovery/discovered_device.hpp"
#include "model/records.hpp"
#include "state/app_state.hpp"

namespace vez::discovery {

// `generation` is the interface selection the browse started under; the registry drops the
// record when a newer selection has been made since.
boost::asio::awaitable<void> handle_service_resolved(model::Device device,
                                                     std::shared_ptr<state::AppState> state,
                                                     std::uint64_t generation);

// Removes the first registered device announced under `fullname` (exact, case-sensitive). A
// withdrawal heard under an older selection is ignored: the registry was cleared since, and the
// name may already belong to a device rediscovered on the new interface.
boost::asio::awaitable<void> handle_service_removed(std::string fullname,
                                                    std::shared_ptr<state::AppState> state,
                                                    std::uint64_t generation);

}  // namespace vez::discovery
