#include "startup.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "async/spawn.hpp"
#include "config/config.hpp"
#include "discovery/advertise.hpp"
#include "discovery/browser.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "network/interfaces.hpp"
#include "poller/supervisor.hpp"
#include "state/app_state.hpp"
#include "state/channel_names.hpp"
#include "state/interface_selection.hpp"
#include "web/server.hpp"
#include "web/session_loops.hpp"

namespace vez {

namespace log_targets = log::targets;

namespace {

boost::asio::awaitable<void> restore_saved_interface(std::shared_ptr<state::AppState> state,
                                                     std::string name) {
    const auto result = co_await state::set_interface(std::move(state), name);
    if (result.ok()) {
        VEZ_INFO(log_targets::main, "Restored saved interface", {"interface", log::display(name)});
    } else {
        VEZ_WARN(log_targets::main, "Failed to restore saved interface — leaving unset",
                 {"interface", log::display(name)}, {"error", log::display(result.error())});
    }
}

}  // namespace

void app_setup(const std::shared_ptr<state::AppState>& state, boost::asio::any_io_executor runtime,
               std::shared_ptr<web::SessionLoops> session_loops) {
    // Service: the rate of published events, by which later WebSocket sessions are shared out
    // over the session loops (detached).
    if (session_loops) {
        async::spawn(runtime, web::watch_event_rate(session_loops,
                                                    [state] { return state->events.sent(); }));
    }

    // Service: web server (detached; logs "Web server fatal error" when binding fails).
    web::spawn_web_server(runtime, state, WEB_PORT, std::move(session_loops));

    // Service: mDNS device browser (detached). Its browse loops block on their event stream,
    // so they run on threads of their own rather than on the event loop; one thread is
    // enough, a second covers a loop abandoned by a stopping cycle.
    static boost::asio::thread_pool browse_threads(2);
    async::spawn(runtime, discovery::run_browser(state, browse_threads.get_executor()));

    // Service: mDNS advertiser of the web server (detached).
    async::spawn(runtime, discovery::run_advertiser(state, WEB_PORT));

    // Interfaces: list the host's adapters and log each one.
    const std::vector<model::NetworkInterface> interfaces = network::list_interfaces();
    for (const auto& iface : interfaces) {
        const std::string ip = log::debug_optional(iface.ip ? &*iface.ip : nullptr);
        const std::string mac = log::debug_optional(iface.mac ? &*iface.mac : nullptr);
        VEZ_INFO(log_targets::main, "Found network interface", {"name", log::display(iface.name)},
                 {"ip", log::debug(ip)}, {"mac", log::debug(mac)});
    }

    // Configuration: load config.json and install its channel names as the file holds them.
    const config::AppConfig saved = config::load_config();
    state::install_channel_names(*state, saved.channel_names);

    // Saved interface: restore it when it is still listed (same bytes), else leave it unset.
    if (saved.active_interface) {
        const std::string& name = *saved.active_interface;
        const bool listed = std::any_of(interfaces.begin(), interfaces.end(),
                                        [&](const auto& iface) { return iface.name == name; });
        if (listed) {
            // Blocks this thread, which is not the event-loop thread.
            boost::asio::co_spawn(runtime, restore_saved_interface(state, name),
                                  boost::asio::use_future)
                .wait();
        } else {
            std::vector<std::string> available;
            for (const auto& iface : interfaces) available.push_back(log::debug_quoted(iface.name));
            const std::string available_text = log::debug_list(available);
            VEZ_WARN(log_targets::main, "Saved interface no longer exists — leaving unset",
                     {"saved", log::display(name)}, {"available", log::debug(available_text)});
        }
    }

    // Service: device poller (detached). Started after the restore so that its first run already
    // finds the saved interface.
    async::spawn(runtime, network::device_poller::run_device_poller(state));

    VEZ_INFO(log_targets::main, "VE Zirezuzira ready", {"web_port", WEB_PORT},
             {"udp_port", UDP_PORT}, {"mdns_service", MDNS_SERVICE_TYPE},
             {"interface_count", interfaces.size()});
}

}  // namespace vez
