#include "state/interface_selection.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <fmt/format.h>

#include "async/blocking.hpp"
#include "config/config.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "network/interfaces.hpp"
#include "state/channel_names.hpp"
#include "state/registry.hpp"

namespace vez::state {

namespace asio = boost::asio;
using log::targets::state;

namespace {

std::string quoted_names(const std::vector<model::NetworkInterface>& interfaces) {
    std::vector<std::string> names;
    names.reserve(interfaces.size());
    for (const auto& i : interfaces) names.push_back(log::debug_quoted(i.name));
    return log::debug_list(names);
}

std::optional<asio::ip::address_v4> ipv4_of(const model::NetworkInterface& interface) {
    if (!interface.ip) return std::nullopt;
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address_v4(*interface.ip, ec);
    if (ec) return std::nullopt;
    return ip;
}

// The channel names are copied inside the save's own serialisation, so a channel-name edit that
// saves at the same moment cannot be overwritten by an older copy.
void save_selection(const AppState& app, const std::string& name) {
    config::save_config_from([&] {
        config::AppConfig saved;
        saved.active_interface = name;
        std::shared_lock lock(app.channel_names_lock);
        saved.channel_names = to_config_names(app.channel_names);
        return saved;
    });
}

}  // namespace

asio::awaitable<Result<>> set_interface(std::shared_ptr<AppState> app, std::string name) {
    // One selection at a time, so name, address, restart message and saved file always belong to
    // the same selection.
    const auto selection = co_await app->selection_mutex.lock();

    const auto interfaces = network::list_interfaces();
    const auto chosen = std::find_if(interfaces.begin(), interfaces.end(),
                                     [&](const auto& i) { return i.name == name; });
    if (chosen == interfaces.end()) {
        VEZ_ERROR(state, "Interface not found", {"requested", name},
                  {"available", log::debug(quoted_names(interfaces))});
        co_return Result<>::failure(fmt::format("Interface '{}' not found", name));
    }

    const auto previous = app->active_interface_name();
    const auto ip = ipv4_of(*chosen);
    {
        std::unique_lock lock(app->active_interface_lock);
        app->active_interface = name;
    }
    {
        std::unique_lock lock(app->interface_ip_lock);
        app->interface_ip = ip;
    }
    // Advanced once the new name and address are stored and before the registry is cleared:
    // updates that services tagged with the old generation are then either cleared with the rest
    // or dropped by upsert_device, and a service that reads the generation before the interface
    // can never tag an update from the old interface with the new generation.
    app->selection_generation.fetch_add(1);

    VEZ_INFO(state, "Switching network interface",
             {"previous", log::debug(log::debug_optional(previous ? &*previous : nullptr))},
             {"new", log::display(name)},
             {"ip", log::debug(log::debug_optional(chosen->ip ? &*chosen->ip : nullptr))});

    co_await clear_devices(app);
    app->restart_signal.send(RestartMessage{});
    app->events.send(event::InterfaceChanged{*chosen});
    // On the blocking pool: this task waits for the file, every other task goes on meanwhile.
    co_await async::run_blocking([&] { save_selection(*app, name); });
    co_return Result<>::success();
}

}  // namespace vez::state
