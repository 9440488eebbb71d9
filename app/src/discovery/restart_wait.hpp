#pragma once
// Waiting for the next restart message, where every outcome counts as a restart.

#include <boost/asio/awaitable.hpp>

#include "state/app_state.hpp"

namespace vez::discovery {

using RestartReceiver = async::Broadcast<state::RestartMessage>::Receiver;

// Returns on a message, on a report of missed messages, and on a closed channel alike.
inline boost::asio::awaitable<void> wait_for_restart(RestartReceiver& receiver) {
    try {
        (void)co_await receiver.recv();
    } catch (const boost::system::system_error&) {
    }
}

}  // namespace vez::discovery
