#pragma once
// One WebSocket connection from the 101 answer to its end: the initial state, the event stream
// to the client, and the client's commands.

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "state/app_state.hpp"
#include "web/http_request.hpp"

namespace vez::web {

inline constexpr std::size_t WS_MESSAGE_LIMIT = 65536;

// Process-wide connection counters.
std::atomic<std::uint64_t>& next_client_id();
std::atomic<std::uint64_t>& active_clients();

class SessionLoops;

// Takes the connection of a request that passed the upgrade checks: numbers the client, logs the
// request and runs the handshake and the session on a task of its own, on the loop `loops` picks
// (without loops, on the connection's own).
void start_websocket_session(boost::beast::tcp_stream& stream, const HttpRequest& request,
                             std::shared_ptr<state::AppState> state,
                             boost::asio::ip::tcp::endpoint remote, SessionLoops* loops);

}  // namespace vez::web
