#pragma once
// The start-up hook: applies the saved configuration and starts every long-running service task.
// It runs once, on a thread that is not the runtime's event-loop thread (it blocks on the restore
// of the saved interface), after the event loop is running.

#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

namespace vez {

namespace state {
class AppState;
}
namespace web {
class SessionLoops;
}

inline constexpr std::uint16_t WEB_PORT = 8080;
inline constexpr std::uint16_t UDP_PORT = 1312;
inline constexpr std::string_view MDNS_SERVICE_TYPE = "_veltano._udp.local.";

// Never fails; every task it starts is detached on `runtime`. WebSocket sessions go to
// `session_loops`, whose home loop is `runtime`.
void app_setup(const std::shared_ptr<state::AppState>& state, boost::asio::any_io_executor runtime,
               std::shared_ptr<web::SessionLoops> session_loops);

}  // namespace vez
