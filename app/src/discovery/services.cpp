/*
 * Applies mDNS browse results to the shared device registry. A resolved device goes to
 * state::upsert_device together with its generation. A removal carries only an instance name, so
 * it is matched against the registered devices to find the address that state::remove_device
 * takes. It first compares its generation with the current selection and ends without touching the
 * registry when they differ.
 */
#include "discovery/services.hpp"

#include <optional>
#include <utility>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "state/registry.hpp"

namespace vez::discovery {

boost::asio::awaitable<void> handle_service_resolved(model::Device device,
                                                     std::shared_ptr<state::AppState> state,
                                                     std::uint64_t generation) {
    co_await state::upsert_device(state, std::move(device), generation);
}

boost::asio::awaitable<void> handle_service_removed(std::string fullname,
                                                    std::shared_ptr<state::AppState> state,
                                                    std::uint64_t generation) {
    if (state->selection_generation.load() != generation) {
        VEZ_DEBUG(log::targets::discovery,
                  "mDNS: service removal from a previous interface selection ignored",
                  {"instance", log::display(fullname)});
        co_return;
    }
    // Holds a copy, so the address outlives the loop and can be moved into remove_device; still
    // empty after the loop means that no name matched.
    std::optional<std::string> address;
    for (const auto& device : state->get_devices()) {
        if (device.instance_name == fullname) {
            address = device.address;
            break;
        }
    }
    if (!address) {
        VEZ_DEBUG(log::targets::discovery, "mDNS: service removed but device not found in state",
                  {"instance", log::display(fullname)});
        co_return;
    }
    VEZ_INFO(log::targets::discovery, "mDNS: removing device from state",
             {"address", log::display(*address)}, {"instance", log::display(fullname)});
    co_await state::remove_device(state, std::move(*address));
}

}  // namespace vez::discovery
