#pragma once
// The cross-origin guard in front of every endpoint: pages of other sites must not drive the
// devices through a user's browser.

#include <optional>
#include <string_view>

#include "web/http_request.hpp"
#include "web/response.hpp"

namespace vez::web {

// The desktop window serves the client to its own web view under this scheme (vez://localhost/).
inline constexpr std::string_view SHELL_SCHEME = "vez";
// Host name under which a window shell may serve the client over http(s); *.localhost names
// resolve to loopback only, so this admits nothing from the network.
inline constexpr std::string_view SHELL_HOST = "vez.localhost";

// True when a request with this Origin value and Host header (absent: nullptr) may go on.
bool origin_allowed(std::string_view origin, const std::string_view* host);

// Nothing when the request may go on; else the 403 answer, after one WARN with the path.
std::optional<Response> check_origin(const HttpRequest& request, std::string_view path);

}  // namespace vez::web
