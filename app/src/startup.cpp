#include "startup.hpp"

#include <cstddef>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "web/server.hpp"

namespace vez {

namespace log_targets = log::targets;

void app_setup(const std::shared_ptr<state::AppState>& state, boost::asio::any_io_executor runtime) {
    (void)state;
    (void)runtime;

    // Service: web server (detached; logs "Web server fatal error" when binding fails).
    web::spawn_web_server(runtime, state, WEB_PORT);

    // Service: mDNS device browser (detached).

    // Service: mDNS advertiser of the web server (detached).

    // Interfaces: list the host's adapters and log each one.
    std::size_t interface_count = 0;

    // Configuration: load config.json and install its channel names.

    // Interface restore: select the saved interface, blocking until done.

    // Service: device poller (detached).

    VEZ_INFO(log_targets::main, "VE Zirezuzira ready", {"web_port", WEB_PORT},
             {"udp_port", UDP_PORT}, {"mdns_service", MDNS_SERVICE_TYPE},
             {"interface_count", interface_count});
}

}  // namespace vez
