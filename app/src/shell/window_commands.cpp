/*
 * Answers the native calls of the page in the desktop window: a chain of name tests picks a
 * coroutine, which owns the invocation from then on. The three reading commands serialise their
 * value through one shared encoder. The two that take an argument decode it first and reply with
 * the error text if that fails, before doing anything else. Setting an interface replies after the
 * awaited selection, while opening a link replies from the opener's callback.
 */
#include "shell/window_commands.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/spawn.hpp"
#include "json/reader.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "model/json.hpp"
#include "network/interfaces.hpp"
#include "state/app_state.hpp"
#include "state/interface_selection.hpp"

namespace vez::shell {

namespace {

namespace target = log::targets;

constexpr std::string_view JSON_WRITE_FAILED = "JSON buffer could not grow";
constexpr std::string_view REFUSED_URL = "refusing to open non-http(s) URL: ";

Answer success(std::vector<std::uint8_t> json) {
    return {true, std::string(json.begin(), json.end())};
}

Answer failure(std::string text) {
    return {false, std::move(text)};
}

// `write` reports false when it could not fill the buffer; whatever it holds is then discarded and
// the page gets the error text.
template <typename Record, typename Write>
Answer encoded(const Record& record, Write write) {
    std::vector<std::uint8_t> json;
    if (!write(record, json)) return failure(std::string(JSON_WRITE_FAILED));
    return success(std::move(json));
}

// The named string member of the arguments object. The error names the argument and the
// command, as every decoding failure of the shell does.
Result<std::string> string_argument(std::string_view args_json, std::string_view command,
                                    std::string_view name) {
    json::Reader reader(args_json);
    std::optional<std::string> value;
    bool mistyped = false;
    // The walk goes on after a match, so the last member of that name decides: {"url":1,"url":"a"}
    // yields "a", while {"url":"a","url":1} ends as a type error. Text that is not an object never
    // enters the loop and is reported as a missing argument.
    if (reader.peek_kind() == json::Kind::Object && reader.begin_object()) {
        std::string_view key;
        while (reader.next_member(key) == json::Step::Item) {
            if (key != name) {
                if (!reader.skip_value()) break;
                continue;
            }
            std::string text;
            if (reader.peek_kind() == json::Kind::String && reader.read_string(text)) {
                value = std::move(text);
                mistyped = false;
            } else {
                // An earlier good value stays in `value`, so this flag is what lets a later wrong
                // type win.
                mistyped = true;
                if (!reader.skip_value()) break;
            }
        }
    }
    if (value && !mistyped) return Result<std::string>::success(std::move(*value));
    const std::string prefix = "invalid arguments for command " + std::string(command) + ": ";
    if (mistyped)
        return Result<std::string>::failure(prefix + "argument " + std::string(name) +
                                            " must be a string");
    return Result<std::string>::failure(prefix + "missing argument " + std::string(name));
}

bool opens_as_web_link(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

boost::asio::awaitable<void> cmd_list_interfaces(Invocation invocation) {
    const std::vector<model::NetworkInterface> interfaces = network::list_interfaces();
    VEZ_DEBUG(target::main, "WebKitGTK IPC: list_interfaces", {"count", interfaces.size()});
    invocation.reply(encoded(interfaces, model::write_interface_list));
    co_return;
}

boost::asio::awaitable<void> cmd_get_devices(std::shared_ptr<state::AppState> state,
                                             Invocation invocation) {
    // These are copies, so the device lock is already released while they are encoded.
    const std::vector<model::Device> devices = state->get_devices();
    VEZ_DEBUG(target::main, "WebKitGTK IPC: get_devices", {"count", devices.size()});
    invocation.reply(encoded(devices, model::write_device_list));
    co_return;
}

boost::asio::awaitable<void> cmd_get_state(std::shared_ptr<state::AppState> state,
                                           Invocation invocation) {
    VEZ_DEBUG(target::main, "WebKitGTK IPC: get_state");
    const model::StateSnapshot snapshot = state->snapshot();
    invocation.reply(encoded(snapshot, model::write_snapshot));
    co_return;
}

boost::asio::awaitable<void> cmd_set_interface(std::shared_ptr<state::AppState> state,
                                               Invocation invocation) {
    Result<std::string> name =
        string_argument(invocation.args_json, invocation.command, "ifaceName");
    if (!name) {
        invocation.reply(failure(name.error()));
        co_return;
    }
    VEZ_INFO(target::main, "WebKitGTK IPC: set_interface",
             {"interface", log::display(name.value())});
    // `name` and `invocation` live in this coroutine's frame, so both are still valid when the
    // selection finishes and the reply is called.
    const Result<> result = co_await state::set_interface(std::move(state), name.value());
    invocation.reply(result ? Answer{true, "null"} : failure(result.error()));
}

boost::asio::awaitable<void> cmd_open_external(UrlOpener open_url, Invocation invocation) {
    Result<std::string> url = string_argument(invocation.args_json, invocation.command, "url");
    if (!url) {
        invocation.reply(failure(url.error()));
        co_return;
    }
    if (!opens_as_web_link(url.value())) {
        invocation.reply(failure(std::string(REFUSED_URL) + url.value()));
        co_return;
    }
    VEZ_INFO(target::main, "WebKitGTK IPC: open_external", {"url", log::display(url.value())});
    // The reply moves into the callback because this coroutine ends once open_url returns, and the
    // outcome may arrive after that.
    open_url(std::move(url.value()), [reply = std::move(invocation.reply)](Result<> opened) {
        reply(opened ? Answer{true, "null"} : failure(opened.error()));
    });
}

}  // namespace

bool dispatch_command(const CommandContext& context, Invocation& invocation) {
    // A view into the invocation's own string, so it must not be read after a branch has moved the
    // invocation away. The last branch moves nothing, which leaves the caller a usable reply.
    const std::string_view name = invocation.command;
    if (name == "cmd_get_state") {
        async::spawn(context.runtime, cmd_get_state(context.state, std::move(invocation)));
    } else if (name == "cmd_get_devices") {
        async::spawn(context.runtime, cmd_get_devices(context.state, std::move(invocation)));
    } else if (name == "cmd_set_interface") {
        async::spawn(context.runtime, cmd_set_interface(context.state, std::move(invocation)));
    } else if (name == "cmd_open_external") {
        async::spawn(context.runtime, cmd_open_external(context.open_url, std::move(invocation)));
    } else if (name == "cmd_list_interfaces") {
        async::spawn(context.runtime, cmd_list_interfaces(std::move(invocation)));
    } else {
        return false;
    }
    return true;
}

std::string unknown_command_error(std::string_view command) {
    return "unknown window command: " + std::string(command);
}

}  // namespace vez::shell
