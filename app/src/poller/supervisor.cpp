/*
 * Runs the MONITORING receiver as nested loops. run_device_poller starts one run after another; a
 * run fixes the interface and selection generation, then opens a socket and spawns a receive task
 * and a watchdog that share a stop token. The run then sleeps in next_wake: a restart ends it,
 * while a rebuild request replaces socket and tasks on the same interface, subject to a cooldown.
 * Either way both tasks are stopped and joined before the supervisor lets go of the socket.
 */
#include "poller/supervisor.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task_handle.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "poller/watchdog.hpp"
#include "network/interfaces.hpp"

namespace vez::network::device_poller {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using log::targets::device_poller;

namespace {

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}


// The first interface with this name decides. An unknown name, an interface without an address and
// text that does not parse as IPv4 all give an empty result.
std::optional<asio::ip::address_v4> resolve_interface(const std::string& name) {
    for (const model::NetworkInterface& iface : list_interfaces()) {
        if (iface.name != name) continue;
        if (!iface.ip) return std::nullopt;
        boost::system::error_code ec;
        auto address = asio::ip::make_address_v4(*iface.ip, ec);
        if (ec) return std::nullopt;
        return address;
    }
    return std::nullopt;
}

// A message, a report of missed messages and a closed channel all count as a restart.
asio::awaitable<void> restart_outcome(RestartReceiver& receiver) {
    try {
        (void)co_await receiver.recv();
    } catch (const boost::system::system_error&) {
    }
}

// A timer error goes into ec instead of being thrown by the wait, and is ignored.
asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

asio::awaitable<Wake> next_wake(RestartReceiver& restart, async::Notify& rebuild_request) {
    // The restart side of the race only watches: a restart message taken by the losing side of
    // a race would be dropped with it, and the run would rebuild on a superseded selection. The
    // message is taken here, after the race, whichever side won it.
    if (!restart.ready()) (void)co_await (restart.wait_ready() || rebuild_request.wait());
    // Readiness decides, not the winner of the race, so a restart that arrives together with a
    // rebuild request is still reported as Restart.
    if (!restart.ready()) co_return Wake::Rebuild;
    (void)restart.try_recv();
    co_return Wake::Restart;
}

// With the last rebuild 12.5 s ago this gives 17500 ms. A result of 0 ms still holds a value, so
// the caller, which tests for presence, keeps refusing until the full 30 s have passed.
std::optional<std::chrono::milliseconds> rebuild_cooldown_remaining(
    std::optional<std::chrono::steady_clock::time_point> last_rebuild,
    std::chrono::steady_clock::time_point now) {
    if (!last_rebuild) return std::nullopt;
    const auto passed = now - *last_rebuild;
    if (passed >= REBUILD_COOLDOWN) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(REBUILD_COOLDOWN - passed);
}

// The descriptor is owned by hand until assign succeeds, so each error path before that must close
// it. The steps run in order: reuse option, bind, group membership, optional multicast settings,
// non-blocking mode, hand-over to asio.
Result<std::shared_ptr<RxSocket>> open_multicast_rx(const asio::any_io_executor& executor,
                                                    const std::string& interface_name,
                                                    const asio::ip::address_v4& interface_ip,
                                                    std::uint16_t port) {
    using R = Result<std::shared_ptr<RxSocket>>;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return R::failure(errno_text(errno));
    // The error number is passed by value, so it is read before close can overwrite errno.
    auto fail = [fd](int err) {
        ::close(fd);
        return R::failure(errno_text(err));
    };

    const int one = 1;
    // Must be set before bind to have an effect there. It lets the port be shared with other
    // sockets that set the same option.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(errno);

    sockaddr_in bind_addr{};
    bind_addr.sin_family = AF_INET;
    bind_addr.sin_port = htons(port);
    // The bind address selects no interface; the group membership below does that.
    bind_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bind_addr), sizeof bind_addr) != 0) {
        return fail(errno);
    }

    in_addr iface{};
    // to_uint gives host byte order, while in_addr wants network order.
    iface.s_addr = htonl(interface_ip.to_uint());
    ip_mreq membership{};
    ::inet_pton(AF_INET, MONITORING_GROUP, &membership.imr_multiaddr);
    membership.imr_interface = iface;
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        // Saved first because the logging below may change errno before it is returned.
        const int err = errno;
        VEZ_ERROR(device_poller, "multicast RX socket could not join the MONITORING group",
                  {"group", MONITORING_GROUP}, {"iface", log::display(interface_ip.to_string())},
                  {"error", log::error(errno_text(err))});
        return fail(err);
    }
    // The socket works without these two; a refusal is not worth failing the run for.
    (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    const unsigned char loop = 0;
    (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    // The current flags are read first so that setting O_NONBLOCK leaves the others as they are.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno);

    VEZ_INFO(device_poller, "multicast RX socket ready", {"interface", interface_name},
             {"bind", log::display(fmt::format("0.0.0.0:{}", port))},
             {"group", log::display(MONITORING_GROUP)},
             {"iface_ip", log::display(interface_ip.to_string())});

    // Each socket gets a strand of its own, so completion handlers that run on the socket's
    // executor do not overlap.
    auto socket = std::make_shared<RxSocket>(asio::make_strand(executor));
    boost::system::error_code ec;
    // From a successful assign on, the socket object owns fd and closes it. After a failed one the
    // descriptor still belongs to this function.
    socket->assign(asio::ip::udp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return R::failure(ec.message());
    }
    return R::success(std::move(socket));
}

// Success means a restart ended the run; failure means the interface had no usable address or a
// socket could not be opened. The interface and generation are read once, so a rebuild keeps both
// and only a new run picks up another selection.
asio::awaitable<Result<>> run_rx_supervisor(std::shared_ptr<state::AppState> state) {
    // Subscribing comes before everything else, so a restart sent while the interface is being
    // resolved is waiting when next_wake first looks.
    auto restart = state->restart_signal.subscribe();
    // Read before the interface: a selection made after this point advances the generation, so
    // updates from a socket on the superseded interface are dropped until its restart arrives.
    const std::uint64_t generation = state->selection_generation.load();
    const std::optional<std::string> interface_name = state->active_interface_name();
    if (!interface_name) {
        VEZ_DEBUG(device_poller,
                  "Device poller: no interface selected, waiting for restart signal…");
        co_await restart_outcome(restart);
        co_return Result<>::success();
    }

    const std::optional<asio::ip::address_v4> interface_ip = resolve_interface(*interface_name);
    if (!interface_ip) {
        VEZ_ERROR(device_poller,
                  "Cannot resolve interface to IPv4 address — interface disappeared?",
                  {"interface", *interface_name});
        co_return Result<>::failure(fmt::format("No IPv4 for interface '{}'", *interface_name));
    }

    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // Shared by the watchdogs of all generations in this run, unlike the stop token, which is new
    // for each socket.
    auto rebuild_request = std::make_shared<async::Notify>();
    std::optional<std::chrono::steady_clock::time_point> last_rebuild;

    for (;;) {
        auto opened = open_multicast_rx(executor, *interface_name, *interface_ip);
        // No task is running at this point: those of an earlier generation were joined before the
        // loop came round.
        if (!opened) co_return Result<>::failure(opened.error());
        std::shared_ptr<RxSocket> socket = std::move(opened.value());
        auto stop = std::make_shared<async::StopToken>();
        // Both tasks get the same stop token, so one call to stop ends the pair.
        async::TaskHandle<void> receiver(executor, receive_monitoring(state, socket, stop, generation));
        async::TaskHandle<void> watchdog(executor, monitoring_watchdog(state, stop, rebuild_request));

        bool restarting = false;
        for (;;) {
            if (co_await next_wake(restart, *rebuild_request) == Wake::Restart) {
                restarting = true;
                break;
            }
            const auto remaining =
                rebuild_cooldown_remaining(last_rebuild, std::chrono::steady_clock::now());
            if (remaining) {
                VEZ_DEBUG(
                    device_poller, "Rebuild requested but cooldown active — ignoring",
                    {"cooldown_remaining_ms", static_cast<std::uint64_t>(remaining->count())});
                // The present socket and tasks keep running. The watchdog asks again on later
                // ticks while a device is offline, so an ignored request is not the last chance.
                continue;
            }
            VEZ_WARN(device_poller, "RX socket suspected wedged — rebuilding (devices preserved)",
                     {"interface", *interface_name});
            break;
        }
        if (restarting) {
            VEZ_INFO(device_poller,
                     "Device poller received restart signal, shutting down RX socket",
                     {"interface", *interface_name});
        }

        // Stop comes before the joins, which would otherwise wait for tasks that nobody told to
        // end. A task failure is logged but does not prevent the restart or rebuild.
        stop->stop();
        if (auto failure = co_await receiver.join()) {
            VEZ_ERROR(device_poller, "recv task did not shut down cleanly",
                      {"error", log::error(*failure)});
        }
        if (auto failure = co_await watchdog.join()) {
            VEZ_ERROR(device_poller, "watch task did not shut down cleanly",
                      {"error", log::error(*failure)});
        }
        // Released only after both joins, when the receive task can no longer be using the socket.
        // The pause then separates teardown from the next open.
        socket.reset();
        co_await pause(TEARDOWN_PAUSE);

        if (restarting) co_return Result<>::success();
        // Stamped after the teardown, so the 30 s count from here. The first rebuild of a run has
        // no cooldown, and a restart clears it because the variable is local to the run.
        last_rebuild = std::chrono::steady_clock::now();
    }
}

// The subscription is taken before the run and is separate from the run's own. The message that
// ends a successful run is therefore also waiting here, and the next run starts at once. After a
// failed run with no restart pending, the wait keeps the loop from retrying the same error without
// pause.
asio::awaitable<void> run_device_poller(std::shared_ptr<state::AppState> state) {
    for (;;) {
        auto restart = state->restart_signal.subscribe();
        const Result<> run = co_await run_rx_supervisor(state);
        if (!run)
            VEZ_ERROR(device_poller, "Device poller error", {"error", log::error(run.error())});
        co_await restart_outcome(restart);
        VEZ_INFO(device_poller, "Device poller restarting (interface change)");
    }
}

}  // namespace vez::network::device_poller
