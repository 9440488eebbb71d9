#pragma once
// The REST endpoints: plain request/answer views of the state for scripts and tools.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "web/response.hpp"

namespace vez::state {
class AppState;
}

namespace vez::web {

boost::asio::awaitable<Response> api_get_devices(std::shared_ptr<state::AppState> state);
boost::asio::awaitable<Response> api_get_interfaces();
boost::asio::awaitable<Response> api_get_state(std::shared_ptr<state::AppState> state);
// `name` is the decoded path segment, already checked to be UTF-8.
boost::asio::awaitable<Response> api_activate_interface(std::shared_ptr<state::AppState> state,
                                                        std::string name);

}  // namespace vez::web
