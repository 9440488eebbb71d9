#pragma once
// The route table of the web server and the dispatch of one request through the guards.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

enum class Route { Interfaces, ActivateInterface, Devices, State, WebSocket, Fallback };

struct RouteMatch {
    Route route = Route::Fallback;
    std::string_view name;  // the raw `:name` segment of the activation route
};

// Exact, segment-by-segment match of the undecoded path; no trailing-slash tolerance.
RouteMatch match_route(std::string_view path);

// The path of a request target (origin or absolute form) without its query; "/" when empty.
std::string_view target_path(std::string_view target);

// %XX sequences decoded ("+" stays "+"); a malformed sequence is kept as written.
std::string percent_decode(std::string_view text);

class SessionLoops;

struct Router {
    std::shared_ptr<state::AppState> state;
    std::string machine_name;  // for the Host check
    // Where WebSocket sessions run; without, on the connection's own loop.
    std::shared_ptr<SessionLoops> session_loops;
};

// Runs the Host check, the origin guard, then the route's handler or the 405 answer. Returns the
// answer to write, or nothing when the WebSocket upgrade has taken the connection over.
boost::asio::awaitable<std::optional<Response>> handle_request(
    const Router& router, HttpRequest& request, boost::beast::tcp_stream& stream,
    boost::beast::flat_buffer& buffer, boost::asio::ip::tcp::endpoint remote);

}  // namespace vez::web
