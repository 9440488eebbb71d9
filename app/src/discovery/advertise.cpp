#include "discovery/advertise.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "discovery/mdns_daemon.hpp"
#include "discovery/restart_wait.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::discovery {

namespace asio = boost::asio;

asio::awaitable<void> run_advertiser(std::shared_ptr<state::AppState> state, std::uint16_t port) {
    const auto target = log::targets::advertise;
    for (;;) {
        RestartReceiver restart = state->restart_signal.subscribe();
        const std::optional<std::string> interface = state->active_interface_name();
        const std::optional<asio::ip::address_v4> ip = state->active_interface_ip();
        if (!interface || !ip) {
            VEZ_DEBUG(target, "mDNS advertiser: no active interface, waiting…");
            co_await wait_for_restart(restart);
            continue;
        }
        const std::string ip_text = ip->to_string();

        // IPv4 only: the one address announced is IPv4, and the responder answers for it there.
        auto created = MdnsDaemon::create(DaemonOptions{
            .host_label = std::string(ADVERTISED_HOST_LABEL), .use_ipv4 = true, .use_ipv6 = false});
        if (!created) {
            VEZ_ERROR(target, "mDNS advertiser: failed to create daemon",
                      {"error", log::error(created.error())});
            co_await wait_for_restart(restart);
            continue;
        }
        auto daemon = created.value();
        if (auto off = daemon->disable_all_interfaces(); !off) {
            VEZ_WARN(target, "mDNS advertiser: failed to switch all interfaces off",
                     {"error", log::error(off.error())});
        }
        if (auto on = daemon->enable_interface(*interface); !on) {
            VEZ_WARN(target,
                     "mDNS advertiser: failed to enable interface — the host name may not resolve",
                     {"error", log::error(on.error())}, {"interface", log::display(*interface)});
        }

        auto record = make_service_record(HTTP_SERVICE_TYPE, ADVERTISED_INSTANCE, ADVERTISED_HOST,
                                          ip_text, port);
        if (!record) {
            VEZ_ERROR(target, "mDNS advertiser: failed to build the service record",
                      {"error", log::error(record.error())});
            (void)daemon->shutdown();
            co_await wait_for_restart(restart);
            continue;
        }
        const std::string fullname = record.value().fullname();

        if (auto registered = daemon->register_service(record.value()); registered) {
            std::string_view host = ADVERTISED_HOST;
            host.remove_suffix(1);
            const std::string message =
                fmt::format("mDNS advertiser: registered http://{}:{}", host, port);
            VEZ_INFO(target, message, {"hostname", log::display(ADVERTISED_HOST)},
                     {"ip", log::display(ip_text)}, {"port", port},
                     {"interface", log::display(*interface)});
        } else {
            VEZ_ERROR(target, "mDNS advertiser: register failed",
                      {"error", log::error(registered.error())});
        }

        co_await wait_for_restart(restart);
        VEZ_INFO(target, "mDNS advertiser: restart signal, tearing down",
                 {"interface", log::display(*interface)});
        if (auto withdrawn = daemon->unregister(fullname); !withdrawn) {
            VEZ_WARN(target, "mDNS advertiser: unregister failed",
                     {"error", log::error(withdrawn.error())});
        }
        if (auto stopped = daemon->shutdown(); !stopped) {
            VEZ_WARN(target, "mDNS advertiser: shutdown failed",
                     {"error", log::error(stopped.error())});
        }
    }
}

}  // namespace vez::discovery
