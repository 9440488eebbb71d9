#include "network/udp_sender.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vez::network {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<error_code> send_udp(asio::ip::address_v4 local, asio::ip::udp::endpoint target,
                                     std::span<const std::uint8_t> bytes) {
    // Asio cannot open a socket close-on-exec, so the descriptor is made here and handed over;
    // from then on the Asio socket owns it and closes it on every path.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        co_return error_code(errno, boost::system::system_category());
    }

    asio::ip::udp::socket socket(co_await asio::this_coro::executor);
    error_code ec;
    socket.assign(asio::ip::udp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        co_return ec;
    }
    socket.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) co_return ec;
    socket.bind(asio::ip::udp::endpoint(local, 0), ec);
    if (ec) co_return ec;
    socket.non_blocking(true, ec);
    if (ec) co_return ec;

    // async_send_to waits for writability itself when the kernel reports that it would block.
    co_await socket.async_send_to(asio::buffer(bytes.data(), bytes.size()), target,
                                  asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

}  // namespace vez::network
