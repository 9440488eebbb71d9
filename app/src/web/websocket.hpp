#pragma once
// Entry of the WebSocket API: the router hands every GET or HEAD on /ws here once the guards have
// let it pass.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "web/http_request.hpp"
#include "web/response.hpp"

namespace vez::state {
class AppState;
}

namespace vez::web {

class SessionLoops;

// Returns the answer to write when the request is refused (the connection stays an HTTP
// connection), or nothing once it has taken `stream` (and the bytes already read into `buffer`)
// over for a WebSocket session (on one of `loops`, when given); the server then leaves the
// connection alone. `request` lives only
// for the call: a session that needs it later moves it out.
boost::asio::awaitable<std::optional<Response>> handle_websocket_upgrade(
    HttpRequest& request, boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
    std::shared_ptr<state::AppState> state, boost::asio::ip::tcp::endpoint remote,
    SessionLoops* loops);

}  // namespace vez::web
