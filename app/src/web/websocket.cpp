/*
 * Vets an upgrade request and either refuses it or gives its connection away. The first check to
 * fail decides the status and text sent back, with the stream left untouched. A request that
 * passes them all goes to start_websocket_session, which spawns the session, so nothing here waits
 * for the handshake.
 */
#include "web/websocket.hpp"

#include "web/websocket_session.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace vez::web {

namespace {

// The sizes are compared first because std::equal is given no end for b. The casts keep bytes
// above 127 from reaching std::tolower as negative values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The view points into the request's own storage; an absent field looks the same as an empty one.
std::string_view header(const HttpRequest& request, http::field field) {
    const auto it = request.find(field);
    if (it == request.end()) return {};
    return {it->value().data(), it->value().size()};
}

}  // namespace

// The checks are ours, in this order and with these texts; the handshake itself is the framing
// layer's.
boost::asio::awaitable<std::optional<Response>> handle_websocket_upgrade(
    HttpRequest& request, boost::beast::tcp_stream& stream, boost::beast::flat_buffer&,
    std::shared_ptr<state::AppState> state, boost::asio::ip::tcp::endpoint remote,
    SessionLoops* loops) {
    if (request.method() != http::verb::get) {
        co_return Response::text(http::status::method_not_allowed, "Request method must be `GET`");
    }
    std::string connection(header(request, http::field::connection));
    std::transform(connection.begin(), connection.end(), connection.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A substring search in the lowered copy, so a list such as "keep-alive, Upgrade" passes.
    if (connection.find("upgrade") == std::string::npos) {
        co_return Response::text(http::status::bad_request,
                                 "Connection header did not include 'upgrade'");
    }
    if (!iequals(header(request, http::field::upgrade), "websocket")) {
        co_return Response::text(http::status::bad_request,
                                 "`Upgrade` header did not include 'websocket'");
    }
    if (header(request, http::field::sec_websocket_version) != "13") {
        co_return Response::text(http::status::bad_request,
                                 "`Sec-WebSocket-Version` header did not include '13'");
    }
    // Tests presence, not content: start_websocket_session dereferences this field without looking
    // again.
    if (request.find(http::field::sec_websocket_key) == request.end()) {
        co_return Response::text(http::status::bad_request, "`Sec-WebSocket-Key` header missing");
    }
    // Beast holds HTTP/1.1 as 11; an HTTP/1.0 request has 10 and is answered with 426.
    if (request.version() != 11) {
        co_return Response::text(
            http::status::upgrade_required,
            "WebSocket request couldn't be upgraded since no upgrade state was present");
    }
    start_websocket_session(stream, request, std::move(state), remote, loops);
    co_return std::nullopt;
}

}  // namespace vez::web
