#include "web/server.hpp"

#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <chrono>
#include <string>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/spawn.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "web/connection.hpp"
#include "web/host_guard.hpp"
#include "web/router.hpp"
#include "web/session_loops.hpp"

namespace vez::web {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr int LISTEN_BACKLOG = 128;

// The system's message and code, as in "Address already in use (os error 98)".
template <typename ErrorCode>
std::string os_error_text(const ErrorCode& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// Refused, reset or aborted connections are the peer's business; anything else (out of file
// descriptors, memory) is worth a line and a pause so that the loop does not spin.
bool is_connection_error(int error) {
    return error == ECONNREFUSED || error == ECONNABORTED || error == ECONNRESET;
}

asio::awaitable<void> pause_after_accept_error(asio::steady_timer& pause,
                                               const std::string& error) {
    VEZ_ERROR(log::targets::web, "accept error: " + error);
    pause.expires_after(std::chrono::seconds(1));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The io_context's own executor under a type-erased one, which connections are given: it fits
// into an any_io_executor's inline storage as it is.
asio::io_context::executor_type io_context_executor(const asio::any_io_executor& executor) {
    const asio::any_io_executor untracked =
        asio::prefer(executor, asio::execution::outstanding_work.untracked);
    const auto* runtime = untracked.target<asio::io_context::executor_type>();
    if (!runtime) throw std::logic_error("the web server runs on an io_context");
    return *runtime;
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<const Router> router) {
    const auto executor = co_await asio::this_coro::executor;
    const asio::io_context::executor_type runtime = io_context_executor(executor);
    asio::steady_timer pause(executor);
    for (;;) {
        auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                                      asio::as_tuple(asio::use_awaitable));
        if (wait_ec == asio::error::operation_aborted) co_return;
        if (wait_ec) {
            co_await pause_after_accept_error(pause, wait_ec.message());
            continue;
        }
        for (;;) {
            // accept4 rather than Asio's accept: the connection must not leak into child
            // processes, and setting close-on-exec afterwards leaves a window open.
            const int fd =
                ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) break;
                if (error == EINTR || is_connection_error(error)) continue;
                co_await pause_after_accept_error(
                    pause, std::error_code(error, std::system_category()).message());
                break;
            }
            // No strand: the loop has one thread, which serialises a WebSocket session's send
            // and receive tasks on the socket already; a strand would cost two locks and a
            // queued operation for every resumption of either.
            boost::system::error_code assign_ec;
            tcp::socket socket(runtime);
            socket.assign(tcp::v4(), fd, assign_ec);
            if (assign_ec) {
                ::close(fd);
                continue;
            }
            async::spawn(runtime, serve_http_connection(std::move(socket), router));
        }
    }
}

asio::awaitable<void> run_logging_failure(std::shared_ptr<state::AppState> state,
                                          std::uint16_t port,
                                          std::shared_ptr<SessionLoops> session_loops) {
    const Result<> result =
        co_await run_web_server(std::move(state), port, std::move(session_loops));
    if (!result) {
        VEZ_ERROR(log::targets::main, "Web server fatal error",
                  {"error", log::error(result.error())});
    }
}

}  // namespace

Result<tcp::acceptor> bind_web_listener(const asio::any_io_executor& executor, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Result<tcp::acceptor>::failure(
            os_error_text(std::error_code(errno, std::system_category())));
    }
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return Result<tcp::acceptor>::failure(os_error_text(ec));
    }
    // SO_REUSEADDR lets a restarted program bind while old connections linger in TIME_WAIT; it
    // still refuses a port that another socket listens on. SO_REUSEPORT would not.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (!ec) acceptor.listen(LISTEN_BACKLOG, ec);
    if (ec) return Result<tcp::acceptor>::failure(os_error_text(ec));  // closes the socket
    return Result<tcp::acceptor>::success(std::move(acceptor));
}

asio::awaitable<void> serve_web_connections(tcp::acceptor acceptor,
                                            std::shared_ptr<state::AppState> state,
                                            std::shared_ptr<SessionLoops> session_loops) {
    auto router = std::make_shared<const Router>(
        Router{std::move(state), local_machine_name(), std::move(session_loops)});
    co_await accept_loop(acceptor, std::move(router));
}

asio::awaitable<Result<>> run_web_server(std::shared_ptr<state::AppState> state,
                                         std::uint16_t port,
                                         std::shared_ptr<SessionLoops> session_loops) {
    const std::string address = fmt::format("0.0.0.0:{}", port);
    auto listener = bind_web_listener(co_await asio::this_coro::executor, port);
    if (!listener) co_return Result<>::failure(listener.error());
    VEZ_INFO(log::targets::web, "Web server listening — PWA available on LAN",
             {"address", log::display(address)});
    co_await serve_web_connections(std::move(listener.value()), std::move(state),
                                   std::move(session_loops));
    co_return Result<>::success();
}

void spawn_web_server(const asio::any_io_executor& executor, std::shared_ptr<state::AppState> state,
                      std::uint16_t port, std::shared_ptr<SessionLoops> session_loops) {
    async::spawn(executor, run_logging_failure(std::move(state), port, std::move(session_loops)));
}

}  // namespace vez::web
