#pragma once
// One accepted HTTP connection: requests are read and answered one after another until the peer
// or the request asks to close, or the WebSocket upgrade takes the connection over.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "web/router.hpp"

namespace vez::web {

boost::asio::awaitable<void> serve_http_connection(boost::asio::ip::tcp::socket socket,
                                                   std::shared_ptr<const Router> router);

}  // namespace vez::web
