/*
 * Answers the REST requests with coroutines that turn application state into JSON or act on it.
 * The read handlers each collect their data into a local value and hand it, with the matching
 * model writer, to json_answer, which builds the response. The activation handler instead waits
 * for the interface selection and maps its result to a status.
 */
#include "web/rest.hpp"

#include <cstdint>
#include <vector>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "model/json.hpp"
#include "network/interfaces.hpp"
#include "state/app_state.hpp"
#include "state/interface_selection.hpp"

namespace vez::web {

namespace {

constexpr std::string_view JSON_WRITE_FAILED = "JSON buffer could not grow";

// `write` fills the buffer and reports success as a bool. On false the body is dropped, however
// much was written, and the client gets a plain-text 500 rather than truncated JSON.
template <typename Record, typename Write>
Response json_answer(const Record& record, Write write) {
    std::vector<std::uint8_t> body;
    if (!write(record, body))
        return Response::text(http::status::internal_server_error, JSON_WRITE_FAILED);
    return Response::json(std::move(body));
}

}  // namespace

boost::asio::awaitable<Response> api_get_devices(std::shared_ptr<state::AppState> state) {
    const std::vector<model::Device> devices = state->get_devices();
    VEZ_DEBUG(log::targets::web, "REST: GET /api/devices", {"count", devices.size()});
    co_return json_answer(devices, model::write_device_list);
}

boost::asio::awaitable<Response> api_get_interfaces() {
    const std::vector<model::NetworkInterface> interfaces = network::list_interfaces();
    VEZ_DEBUG(log::targets::web, "REST: GET /api/interfaces", {"count", interfaces.size()});
    co_return json_answer(interfaces, model::write_interface_list);
}

boost::asio::awaitable<Response> api_get_state(std::shared_ptr<state::AppState> state) {
    VEZ_DEBUG(log::targets::web, "REST: GET /api/state");
    const model::StateSnapshot snapshot = state->snapshot();
    co_return json_answer(snapshot, model::write_snapshot);
}

// `name` is taken by value so that the coroutine frame owns the text while set_interface is
// awaited.
boost::asio::awaitable<Response> api_activate_interface(std::shared_ptr<state::AppState> state,
                                                        std::string name) {
    const std::string message = "REST: POST /api/interfaces/" + name + "/activate";
    VEZ_INFO(log::targets::web, message, {"interface", log::display(name)});
    const Result<> result = co_await state::set_interface(std::move(state), name);
    // A failed selection must not look like a success to a script that checks the status.
    if (!result) co_return Response::owned(http::status::not_found, TEXT_PLAIN, result.error());
    // The inner quotes belong to the body: the answer is a JSON string, which a bare ok would not
    // be.
    co_return Response::bytes(http::status::ok, APPLICATION_JSON, "\"ok\"");
}

}  // namespace vez::web
