#pragma once
// The HTTP server on port 8080 of every IPv4 address: REST, WebSocket and the embedded client.

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/result.hpp"

namespace vez::state {
class AppState;
}

namespace vez::web {

class SessionLoops;

// Binds 0.0.0.0:`port`, logs that it listens and serves for the rest of the process. It completes
// only when the listener cannot be set up, with the system's message and code
// ("Address already in use (os error 98)"). WebSocket sessions run on `session_loops` when given
// (whose home loop is the one this runs on).
boost::asio::awaitable<Result<>> run_web_server(std::shared_ptr<state::AppState> state,
                                                std::uint16_t port,
                                                std::shared_ptr<SessionLoops> session_loops = nullptr);

// Starts run_web_server as a detached task; a failure to bind is logged as ERROR
// "Web server fatal error" and the program goes on without the server.
void spawn_web_server(const boost::asio::any_io_executor& executor,
                      std::shared_ptr<state::AppState> state, std::uint16_t port,
                      std::shared_ptr<SessionLoops> session_loops = nullptr);

// The two halves of run_web_server, apart for tests that let the system pick the port.
Result<boost::asio::ip::tcp::acceptor> bind_web_listener(
    const boost::asio::any_io_executor& executor, std::uint16_t port);
boost::asio::awaitable<void> serve_web_connections(
    boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<state::AppState> state,
    std::shared_ptr<SessionLoops> session_loops = nullptr);

}  // namespace vez::web
