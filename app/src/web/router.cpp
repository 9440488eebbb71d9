/*
 * Takes one request from its raw target to an answer. handle_request cuts the target down to a
 * path and passes it through the host and origin checks before any route is looked at, so a
 * refused request reaches no handler. Routes are matched on the undecoded path, and only the
 * interface name is percent-decoded afterwards, so an encoded slash cannot change which route is
 * chosen. The path and the matched name are views into the request's target, which must stay
 * unchanged while they are used.
 */
#include "web/router.hpp"

#include "web/assets.hpp"
#include "web/host_guard.hpp"
#include "web/origin_guard.hpp"
#include "web/rest.hpp"
#include "web/utf8.hpp"
#include "web/websocket.hpp"

namespace vez::web {

namespace {

constexpr std::string_view ALLOW_GET = "GET,HEAD";
constexpr std::string_view ALLOW_POST = "POST";
constexpr std::string_view INVALID_NAME = "Invalid URL: Invalid UTF-8 in `name`";

// Returns -1 for anything that is not a hex digit, so percent_decode can use it both to test and
// to convert.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

RouteMatch match_route(std::string_view path) {
    if (path == "/api/interfaces") return {Route::Interfaces, {}};
    if (path == "/api/devices") return {Route::Devices, {}};
    if (path == "/api/state") return {Route::State, {}};
    if (path == "/ws") return {Route::WebSocket, {}};
    constexpr std::string_view prefix = "/api/interfaces/";
    constexpr std::string_view suffix = "/activate";
    // Strictly longer, so the name has at least one character and the two parts cannot share a
    // slash: "/api/interfaces/activate" has both the prefix and the suffix, but its 24 characters
    // fall short of 16 + 9.
    if (path.size() > prefix.size() + suffix.size() && path.starts_with(prefix) &&
        path.ends_with(suffix)) {
        const std::string_view name =
            path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
        if (name.find('/') == std::string_view::npos) return {Route::ActivateInterface, name};
    }
    return {Route::Fallback, {}};
}

std::string_view target_path(std::string_view target) {
    if (!target.starts_with('/')) {
        // Absolute form (a proxy's "http://host:port/path"): the path starts after the authority.
        const auto scheme_end = target.find("://");
        if (scheme_end != std::string_view::npos && target.find('/') > scheme_end) {
            const auto path_start = target.find_first_of("/?", scheme_end + 3);
            target = path_start == std::string_view::npos ? std::string_view{}
                                                          : target.substr(path_start);
        }
    }
    target = target.substr(0, target.find('?'));
    return target.empty() ? std::string_view("/") : target;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist before they are read. "%41" gives 4 * 16 + 1 = 65, "A"; in "%%41"
        // the first percent sign is copied alone and decoding resumes at the second, giving "%A".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

boost::asio::awaitable<std::optional<Response>> handle_request(
    const Router& router, HttpRequest& request, boost::beast::tcp_stream& stream,
    boost::beast::flat_buffer& buffer, boost::asio::ip::tcp::endpoint remote) {
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target_path(target);
    if (auto refused = check_host(request, path, router.machine_name)) co_return refused;
    if (auto refused = check_origin(request, path)) co_return refused;

    const http::verb method = request.method();
    const bool get_or_head = method == http::verb::get || method == http::verb::head;
    const RouteMatch match = match_route(path);
    if (match.route == Route::ActivateInterface) {
        if (method != http::verb::post) co_return Response::method_not_allowed(ALLOW_POST);
        std::string name = percent_decode(match.name);
        // Checked after decoding, because plain ASCII such as "%FF" can decode to a byte that is
        // not UTF-8.
        if (!is_valid_utf8(name)) co_return Response::text(http::status::bad_request, INVALID_NAME);
        co_return co_await api_activate_interface(router.state, std::move(name));
    }
    // This also covers the fallback, so a POST to an unknown path is answered with 405 before any
    // asset lookup.
    if (!get_or_head) co_return Response::method_not_allowed(ALLOW_GET);
    switch (match.route) {
        case Route::Interfaces:
            co_return co_await api_get_interfaces();
        case Route::Devices:
            co_return co_await api_get_devices(router.state);
        case Route::State:
            co_return co_await api_get_state(router.state);
        case Route::WebSocket:
            co_return co_await handle_websocket_upgrade(request, stream, buffer, router.state,
                                                        remote, router.session_loops.get());
        // Activation was answered above; it is listed here so that the switch names every route.
        case Route::ActivateInterface:
        case Route::Fallback:
            break;
    }
    co_return serve_frontend_asset(path);
}

}  // namespace vez::web
