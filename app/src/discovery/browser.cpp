/*
 * Browses for devices by mDNS on the selected interface, one daemon per cycle. The coroutine
 * starts a daemon, posts a blocking loop that reads its events, and sleeps until a restart
 * message; it then shuts the daemon down, which closes the event stream and ends the loop, and
 * waits a limited time for that before starting over. The event loop does not update devices
 * itself: it spawns the handlers on the coroutine's executor and passes them the generation read
 * at the start of the cycle.
 */
#include "discovery/browser.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/blocking.hpp"
#include "async/spawn.hpp"
#include "discovery/address_preference.hpp"
#include "discovery/restart_wait.hpp"
#include "discovery/services.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "protocol/instance_name.hpp"

namespace vez::discovery {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// How long a stopping cycle waits for its browse loop. The shutdown closes the event stream, so
// the loop normally ends at once; should it not, the next cycle must still start.
constexpr std::chrono::seconds BROWSE_LOOP_STOP_LIMIT{3};

using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Quotes each item before joining, so the log shows where one ends and the next begins.
std::string quoted_list(const std::vector<std::string>& items) {
    std::vector<std::string> quoted;
    quoted.reserve(items.size());
    for (const auto& item : items) quoted.push_back(log::debug_quoted(item));
    return log::debug_list(quoted);
}

void on_resolved(const browse_event::ServiceResolved& service,
                 const std::shared_ptr<state::AppState>& state,
                 const asio::any_io_executor& runtime, std::uint64_t generation) {
    const std::vector<std::string> ipv4 = preferred_ipv4(service.addresses);
    std::vector<std::string> all;
    all.reserve(service.addresses.size());
    for (const auto& address : service.addresses) all.push_back(address.to_string());
    const std::string ipv4_text = quoted_list(ipv4);
    const std::string all_text = quoted_list(all);
    const std::string properties_text = quoted_list(service.properties);

    VEZ_INFO(log::targets::discovery, "mDNS: service resolved",
             {"fullname", log::display(service.fullname)},
             {"hostname", log::display(service.hostname)}, {"port", service.port},
             {"ipv4", log::debug(ipv4_text)}, {"all_addresses", log::debug(all_text)},
             {"properties", log::debug(properties_text)});

    // A device needs an IPv4 address, so a service resolved with IPv6 alone is logged and not
    // passed on.
    if (ipv4.empty()) {
        VEZ_WARN(log::targets::discovery, "mDNS: service resolved but no IPv4 address found",
                 {"fullname", log::display(service.fullname)},
                 {"all_addresses", log::debug(all_text)});
        return;
    }
    const protocol::ParsedInstanceName parsed = protocol::parse_instance_name(service.fullname);
    model::Device device =
        make_discovered_device(ipv4.front(), service.port, service.fullname, parsed);
    // The event loop runs on a blocking thread, so the handler is spawned on the runtime executor.
    // The device is moved in because the handler may run after this function has returned.
    async::spawn(runtime, handle_service_resolved(std::move(device), state, generation));
}

// A daemon that answers on `interface` only, or empty when none could be made. Starting a daemon
// starts its thread and the library's server, so this runs on the blocking pool.
std::shared_ptr<MdnsDaemon> start_daemon(const std::string& interface) {
    auto created = MdnsDaemon::create(DaemonOptions{});
    if (!created) {
        VEZ_ERROR(log::targets::discovery, "Failed to create mDNS daemon",
                  {"error", log::error(created.error())});
        return nullptr;
    }
    std::shared_ptr<MdnsDaemon> daemon = created.value();
    // As the daemon is to answer on one interface, all are turned off before that one is turned
    // on. Neither failure is fatal: the daemon is returned anyway and may just find nothing.
    if (auto off = daemon->disable_all_interfaces(); !off) {
        VEZ_WARN(log::targets::discovery, "mDNS browser: failed to disable all interfaces",
                 {"error", log::error(off.error())});
    }
    if (auto on = daemon->enable_interface(interface); !on) {
        VEZ_WARN(log::targets::discovery,
                 "mDNS browser: failed to enable interface — the browser may see no devices",
                 {"error", log::error(on.error())}, {"interface", log::display(interface)});
    }
    return daemon;
}

}  // namespace

// Blocks its thread until the daemon is shut down. Failure means that the browse could not be
// started; a stream that closes later is the normal end and counts as success.
Result<void> browse_devices(std::shared_ptr<MdnsDaemon> daemon,
                            std::shared_ptr<state::AppState> state, asio::any_io_executor runtime,
                            std::uint64_t generation) {
    auto stream = daemon->browse(DEVICE_SERVICE_TYPE);
    if (!stream) {
        VEZ_ERROR(log::targets::discovery, "Failed to start mDNS browse",
                  {"error", log::error(stream.error())},
                  {"service", log::display(DEVICE_SERVICE_TYPE)});
        return Result<void>::failure(stream.error());
    }
    VEZ_DEBUG(log::targets::discovery, "mDNS browse registered, waiting for events…",
              {"service", log::display(DEVICE_SERVICE_TYPE)});

    for (;;) {
        // Waits for the next event. An error here is how the loop learns of the shutdown, so it is
        // logged at debug and ends the loop.
        auto event = stream.value().recv();
        if (!event) {
            VEZ_DEBUG(log::targets::discovery, "mDNS receiver closed (daemon shut down)",
                      {"error", log::error(event.error())});
            return Result<void>::success();
        }
        // The branch is picked at compile time for each event type. Only resolved and removed
        // services lead to a handler; the others are just logged, and the last branch takes
        // whatever type the earlier ones do not name.
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, browse_event::SearchStarted>) {
                    VEZ_DEBUG(log::targets::discovery, "mDNS: search started",
                              {"service", log::display(e.service_type)});
                } else if constexpr (std::is_same_v<E, browse_event::ServiceFound>) {
                    VEZ_DEBUG(log::targets::discovery, "mDNS: service found (resolving…)",
                              {"service_type", log::display(e.service_type)},
                              {"fullname", log::display(e.fullname)});
                } else if constexpr (std::is_same_v<E, browse_event::ServiceResolved>) {
                    on_resolved(e, state, runtime, generation);
                } else if constexpr (std::is_same_v<E, browse_event::ServiceRemoved>) {
                    VEZ_WARN(log::targets::discovery, "mDNS: service removed",
                             {"service_type", log::display(e.service_type)},
                             {"fullname", log::display(e.fullname)});
                    // Carries the same generation as the resolve handlers of this cycle, so both
                    // kinds of update can be matched against the current selection.
                    async::spawn(runtime, handle_service_removed(e.fullname, state, generation));
                } else {
                    VEZ_DEBUG(log::targets::discovery, "mDNS: search stopped",
                              {"service", log::display(e.service_type)});
                }
            },
            event.value());
    }
}

// Body of the posted job. It has no caller to return a result to, so a browse that could not start
// is reported here.
void browse_task(std::shared_ptr<MdnsDaemon> daemon, std::shared_ptr<state::AppState> state,
                 asio::any_io_executor runtime, std::uint64_t generation) {
    auto result =
        browse_devices(std::move(daemon), std::move(state), std::move(runtime), generation);
    if (!result) {
        VEZ_ERROR(log::targets::discovery, "mDNS browser crashed",
                  {"error", log::error(result.error())});
    }
}

asio::awaitable<void> run_browser(std::shared_ptr<state::AppState> state,
                                  asio::any_io_executor blocking) {
    // The executor this coroutine runs on; event handlers, the channel and the timer use it, while
    // the browse loop goes to the blocking one.
    const auto runtime = co_await asio::this_coro::executor;
    for (;;) {
        // Subscribe before reading the selection, so a selection made meanwhile is either seen
        // below or arrives as a restart message. The generation is read before the name: a
        // stale generation with a new name only drops updates, never keeps old ones.
        RestartReceiver restart = state->restart_signal.subscribe();
        const std::uint64_t generation = state->selection_generation.load();
        const std::optional<std::string> interface = state->active_interface_name();
        if (!interface) {
            VEZ_DEBUG(log::targets::discovery, "mDNS browser: no interface selected, waiting…");
            co_await wait_for_restart(restart);
            continue;
        }

        VEZ_INFO(log::targets::discovery, "mDNS browser starting",
                 {"service_type", log::display(DEVICE_SERVICE_TYPE)},
                 {"interface", log::display(*interface)});
        const std::shared_ptr<MdnsDaemon> daemon =
            co_await async::run_blocking([&] { return start_daemon(*interface); });
        // Without a daemon there is nothing to browse or stop, so the cycle waits for a restart
        // message before trying again.
        if (!daemon) {
            co_await wait_for_restart(restart);
            continue;
        }

        // Room for one message lets the loop report its end before anyone is receiving, as happens
        // when the browse fails at once. The channel is shared because a loop abandoned after the
        // time limit may still send to it when this cycle is over.
        auto done = std::make_shared<DoneChannel>(runtime, 1);
        // Everything is captured by value, so the job keeps the daemon and the state alive even if
        // it outlasts the cycle.
        asio::post(blocking, [daemon, state, runtime, generation, done] {
            browse_task(daemon, state, runtime, generation);
            done->try_send(boost::system::error_code{});
        });

        // Only a restart message ends the cycle. A loop that has already finished leaves its
        // message in the channel and does not start a new browse by itself.
        co_await wait_for_restart(restart);
        VEZ_INFO(log::targets::discovery, "mDNS browser stopping (restart signal received)",
                 {"interface", log::display(*interface)});
        // Must come before the wait for the loop, which sits in recv until the shutdown closes its
        // stream. It is a blocking call, so it goes to the pool.
        co_await async::run_blocking([&] {
            if (auto stopped = daemon->shutdown(); !stopped) {
                VEZ_WARN(log::targets::discovery, "mDNS: shutdown signal failed",
                         {"error", log::error(stopped.error())});
            }
        });

        asio::steady_timer limit(runtime, BROWSE_LOOP_STOP_LIMIT);
        // Whichever finishes first cancels the other: index 0 means the loop reported its end,
        // index 1 that three seconds passed. On a timeout the next cycle starts anyway, and the
        // old loop keeps its own references until it returns.
        auto finished = co_await (done->async_receive(asio::use_awaitable) ||
                                  limit.async_wait(asio::use_awaitable));
        if (finished.index() != 0) {
            VEZ_WARN(log::targets::discovery,
                     "mDNS browser: browse loop did not end in time, abandoning it",
                     {"interface", log::display(*interface)});
        }
    }
}

}  // namespace vez::discovery
