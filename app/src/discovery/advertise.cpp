/*
 * Keeps one mDNS registration alive per cycle: a coroutine reads the selected interface and its
 * IPv4 address, starts a daemon that announces the web server there, sleeps until a restart
 * message, then withdraws the record and loops to read the selection again. The daemon calls
 * block, so they are handed to the blocking pool while the coroutine is suspended. Failures are
 * logged and leave the loop running; the next attempt comes with the next restart message.
 */
#include "discovery/advertise.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "async/blocking.hpp"
#include "discovery/mdns_daemon.hpp"
#include "discovery/restart_wait.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::discovery {

namespace asio = boost::asio;

namespace {

constexpr std::string_view target = log::targets::advertise;

// The daemon with the service registered on it; `fullname` stays empty when no record could be
// built, and then the daemon is already shut down. Starting a daemon starts its thread and the
// library's server, so this runs on the blocking pool.
struct Advertisement {
    std::shared_ptr<MdnsDaemon> daemon;
    std::string fullname;
};

Advertisement start_advertising(const std::string& interface, const std::string& ip_text,
                                std::uint16_t port) {
    // IPv4 only: the one address announced is IPv4, and the responder answers for it there.
    auto created = MdnsDaemon::create(DaemonOptions{
        .host_label = std::string(ADVERTISED_HOST_LABEL), .use_ipv4 = true, .use_ipv6 = false});
    if (!created) {
        VEZ_ERROR(target, "mDNS advertiser: failed to create daemon",
                  {"error", log::error(created.error())});
        return {};
    }
    auto daemon = created.value();
    // Everything is switched off first so that enabling one interface confines the daemon to it.
    // Failure of either step only warns, and registration is still tried.
    if (auto off = daemon->disable_all_interfaces(); !off) {
        VEZ_WARN(target, "mDNS advertiser: failed to switch all interfaces off",
                 {"error", log::error(off.error())});
    }
    if (auto on = daemon->enable_interface(interface); !on) {
        VEZ_WARN(target,
                 "mDNS advertiser: failed to enable interface — the host name may not resolve",
                 {"error", log::error(on.error())}, {"interface", log::display(interface)});
    }

    auto record = make_service_record(HTTP_SERVICE_TYPE, ADVERTISED_INSTANCE, ADVERTISED_HOST,
                                      ip_text, port);
    if (!record) {
        VEZ_ERROR(target, "mDNS advertiser: failed to build the service record",
                  {"error", log::error(record.error())});
        (void)daemon->shutdown();
        return {};
    }
    std::string fullname = record.value().fullname();

    if (auto registered = daemon->register_service(record.value()); registered) {
        std::string_view host = ADVERTISED_HOST;
        host.remove_suffix(1);
        const std::string message =
            fmt::format("mDNS advertiser: registered http://{}:{}", host, port);
        VEZ_INFO(target, message, {"hostname", log::display(ADVERTISED_HOST)},
                 {"ip", log::display(ip_text)}, {"port", port},
                 {"interface", log::display(interface)});
    } else {
        VEZ_ERROR(target, "mDNS advertiser: register failed",
                  {"error", log::error(registered.error())});
    }
    // Also reached when registration failed: the daemon is still running then, so it is returned
    // with its name and goes through the normal teardown.
    return {std::move(daemon), std::move(fullname)};
}

// Joins the daemon's thread: on the blocking pool too.
void stop_advertising(MdnsDaemon& daemon, const std::string& fullname) {
    // The record is withdrawn while the daemon still runs; a failure here does not keep the
    // shutdown from happening.
    if (auto withdrawn = daemon.unregister(fullname); !withdrawn) {
        VEZ_WARN(target, "mDNS advertiser: unregister failed",
                 {"error", log::error(withdrawn.error())});
    }
    if (auto stopped = daemon.shutdown(); !stopped) {
        VEZ_WARN(target, "mDNS advertiser: shutdown failed",
                 {"error", log::error(stopped.error())});
    }
}

}  // namespace

asio::awaitable<void> run_advertiser(std::shared_ptr<state::AppState> state, std::uint16_t port) {
    for (;;) {
        // Subscribed before the selection is read, so a change made between the two steps still
        // wakes the wait below.
        RestartReceiver restart = state->restart_signal.subscribe();
        const std::optional<std::string> interface = state->active_interface_name();
        const std::optional<asio::ip::address_v4> ip = state->active_interface_ip();
        if (!interface || !ip) {
            VEZ_DEBUG(target, "mDNS advertiser: no active interface, waiting…");
            co_await wait_for_restart(restart);
            continue;
        }
        const std::string ip_text = ip->to_string();

        // Capturing by reference works because the captured values live in this coroutine's frame,
        // which stays suspended until the call has returned.
        Advertisement advertised = co_await async::run_blocking(
            [&] { return start_advertising(*interface, ip_text, port); });
        co_await wait_for_restart(restart);
        // Nothing is left to stop when no daemon was created or when the record could not be
        // built. The check comes after the wait, so such a failure does not turn into a tight
        // retry loop.
        if (!advertised.daemon || advertised.fullname.empty()) continue;
        VEZ_INFO(target, "mDNS advertiser: restart signal, tearing down",
                 {"interface", log::display(*interface)});
        co_await async::run_blocking(
            [&] { stop_advertising(*advertised.daemon, advertised.fullname); });
    }
}

}  // namespace vez::discovery
