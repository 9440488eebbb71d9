#pragma once
// Selection of the active interface: everything on the network works on that one adapter and
// starts again whenever it is selected.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "state/app_state.hpp"

namespace vez::state {

// Selects the listed interface whose name matches byte for byte: records its name and IPv4
// address, empties the registry, sends the restart message, publishes InterfaceChanged and saves
// the configuration. Selecting the active interface again does all of that too. The only failure
// is an unknown name, which changes nothing. Concurrent selections run one after the other.
boost::asio::awaitable<Result<>> set_interface(std::shared_ptr<AppState> state, std::string name);

}  // namespace vez::state
