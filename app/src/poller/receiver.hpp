#pragma once
// The receive task of one socket generation: MONITORING datagrams become registry updates.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>

#include "async/stop_token.hpp"
#include "state/app_state.hpp"

namespace vez::network::device_poller {

inline constexpr std::size_t RECEIVE_BUFFER_SIZE = 1500;

using RxSocket =
    boost::asio::basic_datagram_socket<boost::asio::ip::udp,
                                       boost::asio::strand<boost::asio::any_io_executor>>;

// Runs until `stop` is given. `generation` is the interface selection the socket was built
// under; registry updates from a superseded selection are dropped by the registry.
boost::asio::awaitable<void> receive_monitoring(std::shared_ptr<state::AppState> state,
                                                std::shared_ptr<RxSocket> socket,
                                                std::shared_ptr<async::StopToken> stop,
                                                std::uint64_t generation);

}  // namespace vez::network::device_poller
