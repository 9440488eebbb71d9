#pragma once
// The device browser: one browse for the devices' service type on the active interface, started
// again from scratch on every restart message.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "discovery/mdns_daemon.hpp"
#include "base/result.hpp"
#include "state/app_state.hpp"

namespace vez::discovery {

inline constexpr std::string_view DEVICE_SERVICE_TYPE = "_veltano._udp.local.";

// Runs for the life of the process. Browse loops run on `blocking` (they block on the event
// stream); registry tasks run on the executor this coroutine runs on.
boost::asio::awaitable<void> run_browser(std::shared_ptr<state::AppState> state,
                                         boost::asio::any_io_executor blocking);

// The body run on the blocking pool: the browse loop, its failure logged.
void browse_task(std::shared_ptr<MdnsDaemon> daemon, std::shared_ptr<state::AppState> state,
                 boost::asio::any_io_executor runtime, std::uint64_t generation);

// Blocking: browses until the daemon shuts down (success) or the browse cannot start (the
// library's error text). Registry work is spawned on `runtime`, tagged with `generation`.
Result<void> browse_devices(std::shared_ptr<MdnsDaemon> daemon,
                            std::shared_ptr<state::AppState> state,
                            boost::asio::any_io_executor runtime, std::uint64_t generation);

}  // namespace vez::discovery
