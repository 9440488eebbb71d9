/*
 * Runs one decoded client command by testing which alternative the variant holds, logging it, and
 * in most branches awaiting the matching function in `state`. Each branch logs before it acts,
 * because the strings are then moved out of the command and would no longer hold their text.
 * Failed results end in `log_failure`; the coroutine itself returns nothing, so its caller cannot
 * tell a refused edit from an applied one.
 */
#include "web/command_handler.hpp"

#include <string>
#include <string_view>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "state/channel_names.hpp"
#include "state/edits.hpp"
#include "state/interface_selection.hpp"

namespace vez::web {

namespace {

using log::targets::web;
namespace cmd = command;

// The first `count` characters (Unicode scalar values) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // Each pass takes one lead byte, then skips the continuation bytes (10xxxxxx) behind it, so a
    // cut never lands inside a character. For "aéb" (bytes 61 C3 A9 62) and a count of 2, `i` goes
    // to 1, then to 3, and the result is "aé". A stray continuation byte at the very start counts
    // as a character, since the first step is unconditional.
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    // The result is a view into the caller's text and must not outlive it; text shorter than
    // `count` characters comes back whole.
    return text.substr(0, i);
}

void log_failure(log::Level level, std::string_view message, std::uint64_t client_id,
                 const Result<>& result) {
    // `error()` may be read only on a failed result, so success has to leave here first.
    if (result) return;
    VEZ_LOG(level, web, message, {"client_id", client_id},
            {"error", log::display(result.error())});
}

}  // namespace

// The command and the shared pointer are taken by value so that they live in the coroutine frame.
// The `c` pointers below point into that copy and stay valid across each `co_await`; a reference
// parameter could dangle once the caller moves on.
boost::asio::awaitable<void> handle_client_command(ClientCommand command,
                                                   std::shared_ptr<state::AppState> state,
                                                   std::uint64_t client_id) {
    using log::Level;
    if (auto* c = std::get_if<cmd::SetInterface>(&command)) {
        VEZ_INFO(web, "WS command: set_interface", {"client_id", client_id},
                 {"interface", log::display(c->name)});
        const Result<> r = co_await state::set_interface(state, std::move(c->name));
        log_failure(Level::Error, "WS command: set_interface failed", client_id, r);
    } else if (std::holds_alternative<cmd::RefreshDevices>(command)) {
        VEZ_DEBUG(web, "WS command: refresh_devices", {"client_id", client_id});
        // Nothing is awaited here: the current device list goes out as an event whether or not it
        // has changed.
        state->events.send(state::event::DeviceList{state->get_devices()});
    } else if (auto* c = std::get_if<cmd::SendCommand>(&command)) {
        VEZ_INFO(web, "WS command: send_command (TODO: implement UDP send)",
                 {"client_id", client_id}, {"target", log::display(c->address)},
                 {"data_len", c->data.size()},
                 {"data_preview", log::display(first_characters(c->data, 100))});
    } else if (auto* c = std::get_if<cmd::SetChannel>(&command)) {
        VEZ_DEBUG(web, "WS command: set_channel", {"client_id", client_id},
                  {"address", log::display(c->address)}, {"channel", c->channel},
                  {"pdb", c->state.pdb});
        const Result<> r =
            co_await state::set_channel(state, std::move(c->address), c->channel, c->state);
        log_failure(Level::Warn, "WS command: set_channel failed", client_id, r);
    } else if (auto* c = std::get_if<cmd::SetPotRange>(&command)) {
        VEZ_DEBUG(web, "WS command: set_pot_range", {"client_id", client_id},
                  {"address", log::display(c->address)}, {"channel", c->channel},
                  {"min_db", c->min_db}, {"max_db", c->max_db});
        // Both limits have the same type, so swapping them would still compile; the lower one goes
        // first.
        const Result<> r = co_await state::set_pot_range(state, std::move(c->address), c->channel,
                                                         c->min_db, c->max_db);
        log_failure(Level::Warn, "WS command: set_pot_range failed", client_id, r);
    } else if (auto* c = std::get_if<cmd::SetFs>(&command)) {
        VEZ_DEBUG(web, "WS command: set_fs", {"client_id", client_id},
                  {"address", log::display(c->address)}, {"fs", c->fs});
        const Result<> r = co_await state::set_fs(state, std::move(c->address), c->fs);
        log_failure(Level::Warn, "WS command: set_fs failed", client_id, r);
    } else if (auto* c = std::get_if<cmd::SetLed>(&command)) {
        VEZ_TRACE(web, "WS command: set_led", {"client_id", client_id},
                  {"address", log::display(c->address)}, {"led", c->led});
        const Result<> r = co_await state::set_led(state, std::move(c->address), c->led);
        log_failure(Level::Warn, "WS command: set_led failed", client_id, r);
    } else if (auto* c = std::get_if<cmd::SetPotLock>(&command)) {
        VEZ_DEBUG(web, "WS command: set_pot_lock", {"client_id", client_id},
                  {"address", log::display(c->address)}, {"locked", c->locked});
        const Result<> r = co_await state::set_pot_lock(state, std::move(c->address), c->locked);
        log_failure(Level::Warn, "WS command: set_pot_lock failed", client_id, r);
    } else if (auto* c = std::get_if<cmd::SetMref>(&command)) {
        VEZ_DEBUG(web, "WS command: set_mref", {"client_id", client_id},
                  {"address", log::display(c->address)}, {"index", c->index},
                  {"value", c->value});
        const Result<> r =
            co_await state::set_mref(state, std::move(c->address), c->index, c->value);
        log_failure(Level::Warn, "WS command: set_mref failed", client_id, r);
    } else if (auto* c = std::get_if<cmd::SetChannelName>(&command)) {
        // The optional is dereferenced only when it holds a name; an absent one is passed to the
        // log as a null pointer.
        VEZ_DEBUG(web, "WS command: set_channel_name", {"client_id", client_id},
                  {"device_name", log::display(c->device_name)}, {"channel", c->channel},
                  {"name", log::debug(log::debug_optional(c->name ? &*c->name : nullptr))});
        // This call yields no result to check, unlike the other awaited ones. An absent name is
        // forwarded as an empty optional, which stays distinct from an empty string.
        co_await state::set_channel_name(state, std::move(c->device_name), c->channel,
                                         std::move(c->name));
    }
    co_return;
}

}  // namespace vez::web
