#pragma once
// Carries out one decoded client command. Feedback reaches every client only as state events;
// nothing is ever written back to the commanding connection.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "state/app_state.hpp"
#include "web/client_command.hpp"

namespace vez::web {

boost::asio::awaitable<void> handle_client_command(ClientCommand command,
                                                   std::shared_ptr<state::AppState> state,
                                                   std::uint64_t client_id);

}  // namespace vez::web
