#pragma once
// Keeps one MONITORING receive socket with its receive task and watchdog on the active
// interface, rebuilds it when it looks wedged, and starts again on every restart message.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "async/notify.hpp"
#include "base/result.hpp"
#include "poller/receiver.hpp"
#include "state/app_state.hpp"

namespace vez::network::device_poller {

inline constexpr std::uint16_t MONITORING_PORT = 1312;
inline constexpr const char* MONITORING_GROUP = "239.42.13.12";
inline constexpr auto REBUILD_COOLDOWN = std::chrono::seconds(30);
inline constexpr auto TEARDOWN_PAUSE = std::chrono::milliseconds(100);

// What is left of the cooldown when a rebuild is requested at `now`: empty when the rebuild may go
// ahead (none yet in this run, or REBUILD_COOLDOWN has passed since the last one), else the time
// still to wait, truncated to whole milliseconds (0 in the cooldown's last millisecond).
std::optional<std::chrono::milliseconds> rebuild_cooldown_remaining(
    std::optional<std::chrono::steady_clock::time_point> last_rebuild,
    std::chrono::steady_clock::time_point now);

using RestartReceiver = async::Broadcast<state::RestartMessage>::Receiver;

enum class Wake { Restart, Rebuild };

// What ends the supervisor's wait while it serves: the next restart outcome (a message, a report
// of missed messages or a closed channel) or a rebuild request. A restart wins whenever both are
// there; the rebuild request may then be used up.
boost::asio::awaitable<Wake> next_wake(RestartReceiver& restart, async::Notify& rebuild_request);

// The long-lived task started once at start-up; never returns.
boost::asio::awaitable<void> run_device_poller(std::shared_ptr<state::AppState> state);

// One run, from the interface active at its start until the next restart message.
boost::asio::awaitable<Result<>> run_rx_supervisor(std::shared_ptr<state::AppState> state);

// A non-blocking, close-on-exec UDP socket bound to 0.0.0.0:`port` that has joined the
// MONITORING group on the interface's address. The error is the failing step's system text.
Result<std::shared_ptr<RxSocket>> open_multicast_rx(const boost::asio::any_io_executor& executor,
                                                    const std::string& interface_name,
                                                    const boost::asio::ip::address_v4& interface_ip,
                                                    std::uint16_t port = MONITORING_PORT);

}  // namespace vez::network::device_poller
