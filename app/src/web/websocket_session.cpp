#include "web/websocket_session.hpp"

#include <unistd.h>

#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "async/as_continuation.hpp"
#include "async/task_handle.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "web/client_command.hpp"
#include "web/command_handler.hpp"
#include "web/eager_write_socket.hpp"
#include "web/session_loops.hpp"

namespace vez::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using log::targets::web;
using tcp = asio::ip::tcp;

namespace {

using WsStream = websocket::stream<EagerWriteSocket>;

struct Connection {
    // The event loop the connection runs on (the socket's executor). It has one thread, and the
    // send and receive tasks both run there, so the stream is never used from two at once.
    asio::any_io_executor loop;
    WsStream ws;
    tcp::endpoint remote;
    std::uint64_t client_id;
    std::string remote_text;
    // Set once the receive side has ended; the send task then stops waiting for events. Only its
    // wait for the next event is cancellable: a cancellation slot on the whole task would be
    // installed into every write of every frame.
    bool receive_ended = false;
    asio::cancellation_signal stop_sending;
    // Set as soon as the client's Close has been read, before the framing layer answers it:
    // from then on no message goes out.
    bool close_received = false;
    // The session's place among the session loops, when there are any.
    std::optional<SessionLoops::Seat> seat;
    // Where the client's commands are carried out, when that is not the session's own loop: the
    // state is edited from one loop only, and the commands of one client in their order.
    std::optional<SessionLoops::Executor> command_loop;

    Connection(tcp::socket socket, tcp::endpoint peer, std::uint64_t id)
        : loop(socket.get_executor()),
          ws(std::move(socket)),
          remote(peer),
          client_id(id),
          remote_text(fmt::format("{}:{}", peer.address().to_string(), peer.port())) {}
};

// Decodes and carries out one command on the loop commands run on, as it would be on the
// session's own loop.
asio::awaitable<void> carry_out_command(std::string raw, std::shared_ptr<state::AppState> state,
                                        std::uint64_t client_id) {
    CommandDecodeResult decoded = parse_client_command(raw);
    if (auto* error = std::get_if<json::Error>(&decoded)) {
        VEZ_WARN(web, "WebSocket: failed to parse client command", {"client_id", client_id},
                 {"error", log::display(error->text())}, {"raw", log::display(raw)});
        co_return;
    }
    co_await handle_client_command(std::move(std::get<ClientCommand>(decoded)), std::move(state),
                                   client_id);
}

// How a message's synchronous write went, when one could be made.
enum class WriteStart {
    written,    // the kernel took all of it
    kept,       // written, but bytes are kept for async_flush()
    failed,     // the connection failed
    wait_turn,  // nothing written: the message has to take the asynchronous way
};

// Each event goes out to every session, so this is per frame: the message is written
// synchronously when nothing else is being written, which costs no queued completion when the
// kernel takes it whole. While the framing layer is writing a frame of its own, or once the
// connection is closing, nothing is written.
WriteStart start_write(Connection& c, const std::string& text) {
    EagerWriteSocket& socket = c.ws.next_layer();
    if (!socket.ready_for_write() || !c.ws.is_open() || c.close_received) {
        return WriteStart::wait_turn;
    }
    boost::system::error_code ec;
    c.ws.write(asio::buffer(text), ec);
    if (ec) return WriteStart::failed;
    return socket.has_kept() ? WriteStart::kept : WriteStart::written;
}

// Finishes a message whose write started as `start`; true once the connection has taken all
// of it. The asynchronous way waits its turn (and fails after a closing handshake).
asio::awaitable<bool> finish_write(Connection& c, const std::string& text, WriteStart start) {
    boost::system::error_code ec;
    switch (start) {
        case WriteStart::written:
            co_return true;
        case WriteStart::failed:
            co_return false;
        case WriteStart::kept:
            co_await c.ws.next_layer().async_flush(asio::redirect_error(asio::use_awaitable, ec));
            break;
        case WriteStart::wait_turn:
            co_await c.ws.async_write(
                asio::buffer(text),
                async::as_continuation(asio::redirect_error(asio::use_awaitable, ec)));
            break;
    }
    co_return !ec;
}

// Sends one text message and waits until the connection has taken all of it.
asio::awaitable<bool> send_text(Connection& c, const std::string& text) {
    co_return co_await finish_write(c, text, start_write(c, text));
}

asio::awaitable<std::uint64_t> ws_send_loop(std::shared_ptr<Connection> c,
                                            async::Receiver<state::PublishedEvent> events,
                                            std::shared_ptr<state::AppState> state) {
    std::uint64_t events_forwarded = 0;
    // How the write of the event the receive hands over went, when it was started while the
    // task was suspended: an event is handed over that way when its synchronous write left
    // bytes kept for a flush, or failed.
    std::optional<WriteStart> started;
    // The events that a synchronous write sends whole are written from the wake-up of the
    // receive, without resuming this task.
    auto write_at_once = [&c = *c, &events_forwarded, &started](const state::PublishedEvent& e) {
        if (c.receive_ended) return false;
        const WriteStart start = start_write(c, e.json());
        if (start == WriteStart::wait_turn) return false;
        ++events_forwarded;
        if (start == WriteStart::written) return true;
        started = start;
        return false;
    };
    while (!c->receive_ended) {
        std::optional<state::PublishedEvent> next;
        try {
            auto received = co_await events.recv(c->stop_sending.slot(), write_at_once);
            if (received.lagged()) {
                VEZ_WARN(web, "WebSocket: client lagged, resending device snapshot",
                         {"client_id", c->client_id}, {"skipped", received.missed()});
                next.emplace(state::event::DeviceList{state->get_devices()});
            } else {
                next.emplace(std::move(received).value());
            }
        } catch (const boost::system::system_error&) {
            break;  // the receive side ended while we waited
        }
        // The text is shared by every client; `next` keeps it alive while it is being written.
        const std::string& text = next->json();
        const std::optional<WriteStart> start = std::exchange(started, std::nullopt);
        if (!start) ++events_forwarded;
        if (!co_await finish_write(*c, text, start ? *start : start_write(*c, text))) {
            VEZ_DEBUG(web, "WebSocket: send failed (client gone)", {"client_id", c->client_id},
                      {"events_forwarded", events_forwarded});
            break;
        }
    }
    co_return events_forwarded;
}

std::string close_frame_text(const websocket::close_reason& reason) {
    if (reason.code == websocket::close_code::none) return "None";
    return fmt::format("Some(code={}, reason={})", static_cast<unsigned>(reason.code),
                       log::debug_quoted(std::string_view(reason.reason.data(), reason.reason.size())));
}

asio::awaitable<std::uint64_t> ws_receive_loop(std::shared_ptr<Connection> c,
                                               std::shared_ptr<state::AppState> state) {
    std::uint64_t commands_received = 0;
    beast::flat_buffer buffer;
    for (;;) {
        boost::system::error_code ec;
        co_await c->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == websocket::error::closed) {
            VEZ_DEBUG(web, "WebSocket: close frame received", {"client_id", c->client_id},
                      {"frame", log::debug(close_frame_text(c->ws.reason()))});
            break;
        }
        if (ec) break;  // broken connection, protocol violation or a message over the limit
        if (!c->ws.got_text()) {
            buffer.consume(buffer.size());
            continue;
        }
        ++commands_received;
        const std::string_view raw(static_cast<const char*>(buffer.cdata().data()), buffer.size());
        VEZ_DEBUG(web, "WebSocket: received command", {"client_id", c->client_id},
                  {"remote", log::display(c->remote_text)}, {"command_number", commands_received},
                  {"raw", log::display(raw)});
        if (c->command_loop) {
            // The next message is read only once this one has been carried out, as at home.
            co_await asio::co_spawn(*c->command_loop,
                                    carry_out_command(std::string(raw), state, c->client_id),
                                    asio::use_awaitable);
        } else {
            co_await carry_out_command(std::string(raw), state, c->client_id);
            co_await asio::dispatch(c->loop, asio::use_awaitable);
        }
        buffer.consume(buffer.size());
    }
    co_return commands_received;
}

asio::awaitable<void> ws_session(std::shared_ptr<Connection> c,
                                 std::shared_ptr<state::AppState> state) {
    const std::uint64_t active = active_clients().fetch_add(1) + 1;
    VEZ_INFO(web, "WebSocket: client connected", {"client_id", c->client_id},
             {"remote", log::display(c->remote_text)}, {"active_clients", active});

    // Subscribing before the snapshot is taken loses no change made in between; one that the
    // snapshot already shows may arrive once more, which the client takes as it is.
    auto events = state->events.subscribe();
    const model::StateSnapshot snapshot = state->snapshot();

    std::optional<model::NetworkInterface> active_interface;
    if (snapshot.active_interface) {
        for (const model::NetworkInterface& iface : snapshot.interfaces) {
            if (iface.name == *snapshot.active_interface) {
                active_interface = iface;
                break;
            }
        }
    }
    // A failed send neither stops the initial messages nor ends the session: the send task
    // notices a vanished client at its first send. (Each text is a named local: g++ 12 mishandles
    // temporaries that live across a co_await.)
    std::string text = state::serialize_state_event(state::event::DeviceList{snapshot.devices});
    co_await send_text(*c, text);
    text = state::serialize_state_event(state::event::InterfaceList{snapshot.interfaces});
    co_await send_text(*c, text);
    if (active_interface) {
        text = state::serialize_state_event(state::event::InterfaceChanged{*active_interface});
        co_await send_text(*c, text);
    }
    state::ChannelNames names;
    {
        std::shared_lock lock(state->channel_names_lock);
        names = state->channel_names;
    }
    text = state::serialize_state_event(state::event::ChannelNamesSnapshot{std::move(names)});
    co_await send_text(*c, text);
    VEZ_DEBUG(web, "WebSocket: initial snapshot sent", {"client_id", c->client_id},
              {"devices_sent", snapshot.devices.size()},
              {"interfaces_sent", snapshot.interfaces.size()},
              {"active_interface",
               log::debug(log::debug_optional(
                   snapshot.active_interface ? &*snapshot.active_interface : nullptr))});

    const asio::any_io_executor loop = c->loop;
    async::TaskHandle<std::uint64_t> sender(loop, ws_send_loop(c, std::move(events), state));
    async::TaskHandle<std::uint64_t> receiver(loop, ws_receive_loop(c, state));

    auto received = co_await receiver.join();
    // The client is gone or has closed: stop waiting for events at once.
    co_await asio::dispatch(loop, asio::use_awaitable);
    c->receive_ended = true;
    c->stop_sending.emit(asio::cancellation_type::terminal);
    // A write to a client that stopped reading would otherwise hold the session until TCP gives
    // up. (The socket may already be closed after a closing handshake.)
    boost::system::error_code ignored;
    beast::get_lowest_layer(c->ws).cancel(ignored);
    auto forwarded = co_await sender.join();

    const std::uint64_t remaining = active_clients().fetch_sub(1) - 1;
    VEZ_INFO(web, "WebSocket: client disconnected", {"client_id", c->client_id},
             {"remote", log::display(c->remote_text)},
             {"events_forwarded", forwarded.value.value_or(0)},
             {"commands_received", received.value.value_or(0)}, {"active_clients", remaining});
}

// The upgrade checks are ours and have passed; the framing layer checks the handshake again, in
// places more strictly (a Host header, a key of at most 24 characters, "upgrade" as a whole token).
// It is therefore handed a request that passes its checks, and the answer's accept value is
// computed from the client's own key.
http::request<http::empty_body> handshake_for_framing_layer(const HttpRequest& request) {
    http::request<http::empty_body> handshake;
    handshake.method(http::verb::get);
    handshake.target(request.target());
    handshake.version(11);
    handshake.set(http::field::host, "localhost");
    handshake.set(http::field::connection, "upgrade");
    handshake.set(http::field::upgrade, "websocket");
    handshake.set(http::field::sec_websocket_version, "13");
    handshake.set(http::field::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAAAA==");
    return handshake;
}

// RFC 6455: base64 of the SHA-1 of the key followed by the protocol's GUID.
std::string sec_websocket_accept(std::string_view key) {
    constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    beast::detail::sha1_context ctx;
    beast::detail::init(ctx);
    beast::detail::update(ctx, key.data(), key.size());
    beast::detail::update(ctx, guid.data(), guid.size());
    char digest[beast::detail::sha1_context::digest_size];
    beast::detail::finish(ctx, digest);
    std::string accept(beast::detail::base64::encoded_size(sizeof digest), '\0');
    accept.resize(beast::detail::base64::encode(accept.data(), digest, sizeof digest));
    return accept;
}

asio::awaitable<void> accept_and_run(std::shared_ptr<Connection> c,
                                     http::request<http::empty_body> request, std::string accept,
                                     std::shared_ptr<state::AppState> state) {
    co_await asio::dispatch(c->loop, asio::use_awaitable);
    c->ws.read_message_max(WS_MESSAGE_LIMIT);
    c->ws.auto_fragment(false);
    c->ws.set_option(websocket::stream_base::decorator(
        [accept = std::move(accept)](websocket::response_type& res) {
            res.set(http::field::server, "ve-zirezuzira");
            res.set(http::field::sec_websocket_accept, accept);
        }));
    // The framing layer answers Pings and Closes itself and reports them only here, while the
    // receive task reads. It may have to wait before it answers a Close; a message written
    // synchronously meanwhile would slip in ahead of the answer.
    c->ws.control_callback([conn = c.get()](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) {
            conn->close_received = true;
        } else if (kind == websocket::frame_type::ping) {
            VEZ_TRACE(web, "WebSocket: ping received", {"client_id", conn->client_id});
        }
    });
    boost::system::error_code ec;
    co_await c->ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // the client went away before the session began
    co_await ws_session(std::move(c), std::move(state));
}

// The same connection as a socket of `loop` (one thread, like the home loop: no strand).
std::optional<tcp::socket> move_to_loop(tcp::socket socket, SessionLoops::Executor loop) {
    boost::system::error_code ec;
    const tcp::socket::native_handle_type fd = socket.release(ec);
    if (ec) return std::nullopt;
    tcp::socket moved(loop);
    moved.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return std::nullopt;
    }
    return moved;
}

}  // namespace

std::atomic<std::uint64_t>& next_client_id() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

std::atomic<std::uint64_t>& active_clients() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

void start_websocket_session(beast::tcp_stream& stream, const HttpRequest& request,
                             std::shared_ptr<state::AppState> state, tcp::endpoint remote,
                             SessionLoops* loops) {
    const std::uint64_t client_id = next_client_id().fetch_add(1);
    VEZ_INFO(web, "WebSocket: upgrade requested", {"client_id", client_id},
             {"remote", log::display(fmt::format("{}:{}", remote.address().to_string(),
                                                 remote.port()))});

    tcp::socket accepted = stream.release_socket();
    // Live meters: with Nagle's algorithm a frame waits for the client's (delayed) ACK of the one
    // before, up to 40 ms. Plain HTTP connections keep the system's defaults.
    boost::system::error_code nodelay_error;
    accepted.set_option(tcp::no_delay(true), nodelay_error);  // a failure only costs latency

    std::optional<SessionLoops::Seat> seat;
    if (loops) seat.emplace(loops->take_seat());
    std::optional<tcp::socket> socket;
    if (seat && !seat->at_home()) {
        socket = move_to_loop(std::move(accepted), seat->executor());
        if (!socket) return;  // the system is out of descriptors or memory
    } else {
        socket.emplace(std::move(accepted));
    }

    const auto key_field = request.find(http::field::sec_websocket_key);
    const std::string_view key(key_field->value().data(), key_field->value().size());
    auto connection = std::make_shared<Connection>(std::move(*socket), remote, client_id);
    if (seat) {
        if (!seat->at_home()) connection->command_loop = loops->home();
        connection->seat = std::move(seat);
        // A session still open when the loops stop ends as if the client had gone.
        connection->seat->on_stop([weak = std::weak_ptr<Connection>(connection)] {
            if (auto c = weak.lock()) {
                asio::dispatch(c->loop, [c] {
                    boost::system::error_code ignored;
                    beast::get_lowest_layer(c->ws).close(ignored);
                });
            }
        });
    }
    const asio::any_io_executor loop = connection->loop;
    asio::co_spawn(loop,
                   accept_and_run(std::move(connection), handshake_for_framing_layer(request),
                                  sec_websocket_accept(key), std::move(state)),
                   asio::detached);
}

}  // namespace vez::web
