// The WebSocket API against a real server on loopback, with a real WebSocket client.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "log/capture.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "support.hpp"
#include "web/websocket_session.hpp"

namespace vez::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A blocking client; every read gives up after five seconds so a broken server fails the test
// instead of hanging it.
class Client {
  public:
    // `receive_buffer` (bytes) fixes the socket's receive buffer instead of letting the kernel
    // grow it, so a test can fill the connection with a known amount.
    explicit Client(std::uint16_t port, std::optional<int> receive_buffer = std::nullopt)
        : ws_(io_) {
        tcp::socket& socket = beast::get_lowest_layer(ws_);
        socket.open(tcp::v4());
        if (receive_buffer)
            socket.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        timeval limit{5, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    }

    std::string read() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        EXPECT_TRUE(ws_.got_text());
        return beast::buffers_to_string(buffer.data());
    }
    // Reads until a message starts with `prefix`; returns it.
    std::string read_until(const std::string& prefix) {
        for (int i = 0; i < 1000; ++i) {
            std::string message = read();
            if (message.rfind(prefix, 0) == 0) return message;
        }
        return {};
    }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    void close() { ws_.close(websocket::close_code::normal); }
    websocket::stream<tcp::socket>& ws() { return ws_; }

  private:
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
};

// Polls until `done` holds or two seconds have passed.
template <typename Pred>
bool eventually(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Requests our checks accept are upgraded, also where the framing layer's own handshake is
// stricter: every one of them gets 101 with the key's accept value and a running session.
TEST(WebSocket, EveryRequestThatPassesTheChecksIsUpgraded) {
    struct Case {
        const char* what;
        std::string headers;
        const char* accept;
    };
    constexpr const char* key = "dGhlIHNhbXBsZSBub25jZQ==";
    constexpr const char* key_accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    const std::string usual = "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
    const Case cases[] = {
        {"no Host header", usual + "Connection: Upgrade\r\nSec-WebSocket-Key: " + key + "\r\n",
         key_accept},
        {"a key longer than 24 characters",
         "Host: 127.0.0.1\r\n" + usual +
             "Connection: Upgrade\r\n"
             "Sec-WebSocket-Key: a key longer than twenty-four characters\r\n",
         "QUQWhFQDkculfj34J5cXyF6tZoA="},
        {"a Connection value that only contains the word",
         "Host: 127.0.0.1\r\n" + usual + "Connection: upgrade-x\r\nSec-WebSocket-Key: " + key +
             "\r\n",
         key_accept},
    };
    test::TestServer server;
    log::Capture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture.clear();
        test::Connection connection(server.port());
        connection.send(test::request("GET", "/ws", c.headers));
        const auto reply = connection.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 101u);
        EXPECT_EQ(reply->header("sec-websocket-accept"), c.accept);
        const auto requested = capture.find("WebSocket: upgrade requested");
        ASSERT_EQ(requested.size(), 1u);
        const auto client_id = requested[0].field("client_id");
        EXPECT_TRUE(eventually([&] {
            for (const auto& event : capture.find("WebSocket: client connected")) {
                if (event.field("client_id") == client_id) return true;
            }
            return false;
        }));
    }
}

TEST(WebSocket, InitialStateThenEventsInOrder) {
    test::TestServer server;
    const auto before = active_clients().load();
    Client client(server.port());
    EXPECT_EQ(client.read(), R"({"type":"DeviceList","payload":[]})");
    EXPECT_EQ(client.read().rfind(R"({"type":"InterfaceList","payload":[)", 0), 0u);
    // No interface is active, so no InterfaceChanged.
    EXPECT_EQ(client.read(), R"({"type":"ChannelNamesSnapshot","payload":{}})");
    EXPECT_TRUE(eventually([&] { return active_clients().load() == before + 1; }));

    // Published events follow, in publication order.
    for (std::uint8_t led = 0; led < 20; ++led) {
        server.state()->events.send(state::event::LedUpdate{"10.0.0.5", led});
    }
    for (int led = 0; led < 20; ++led) {
        EXPECT_EQ(client.read(), R"({"type":"LedUpdate","payload":{"address":"10.0.0.5","led":)" +
                                     std::to_string(led) + "}}");
    }
    client.close();
    EXPECT_TRUE(eventually([&] { return active_clients().load() == before; }));
}

TEST(WebSocket, CommandsAreCarriedOutAndAnsweredOnlyByEvents) {
    test::TestServer server;
    Client a(server.port());
    Client b(server.port());
    for (Client* c : {&a, &b}) c->read_until(R"({"type":"ChannelNamesSnapshot")");

    // A malformed command changes nothing and is not answered; the next one works.
    a.send("not json");
    a.send(R"({"action":"refresh_devices"})");
    for (Client* c : {&a, &b}) {
        EXPECT_EQ(c->read(), R"({"type":"DeviceList","payload":[]})");
    }
}

TEST(WebSocket, PingsAreLoggedWithTheClientsNumber) {
    test::TestServer server;
    log::Capture capture;
    Client client(server.port());
    client.read_until(R"({"type":"ChannelNamesSnapshot")");
    const auto requested = capture.find("WebSocket: upgrade requested");
    ASSERT_EQ(requested.size(), 1u);
    client.ws().ping({});
    client.ws().ping({});
    EXPECT_TRUE(eventually([&] { return capture.find("WebSocket: ping received").size() == 2; }));
    for (const auto& ping : capture.find("WebSocket: ping received")) {
        EXPECT_EQ(ping.level, log::Level::Trace);
        EXPECT_EQ(ping.field("client_id"), requested[0].field("client_id"));
    }
}

TEST(WebSocket, MessageSizeLimit) {
    test::TestServer server;
    Client client(server.port());
    client.read_until(R"({"type":"ChannelNamesSnapshot")");

    // 65,536 bytes is handled: a refresh padded with white space.
    std::string padded = R"({"action":"refresh_devices"})";
    padded.append(WS_MESSAGE_LIMIT - padded.size(), ' ');
    client.send(padded);
    EXPECT_EQ(client.read(), R"({"type":"DeviceList","payload":[]})");

    // One byte more ends the connection.
    padded.push_back(' ');
    client.send(padded);
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    client.ws().read(buffer, ec);
    EXPECT_TRUE(ec);
}

TEST(WebSocket, VanishedClientEndsItsSessionAtOnce) {
    test::TestServer server;
    const auto before = active_clients().load();
    {
        Client client(server.port());
        client.read_until(R"({"type":"ChannelNamesSnapshot")");
        EXPECT_TRUE(eventually([&] { return active_clients().load() == before + 1; }));
        // Dropped without a Close: the socket simply goes away.
    }
    // No event is published, yet the session ends.
    EXPECT_TRUE(eventually([&] { return active_clients().load() == before; }));
}

TEST(WebSocket, LaggingClientGetsOneDeviceListAndGoesOn) {
    test::TestServer server;
    Client client(server.port());
    client.read_until(R"({"type":"ChannelNamesSnapshot")");

    // More large events are published than the channel keeps while the server's loop is held,
    // so its session falls behind once, however the threads happen to be scheduled. (Left to
    // run, the session may catch up in the middle of the burst and fall behind again.)
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    asio::post(server.executor(), [&held, released] {
        held.set_value();
        released.wait();
    });
    held.get_future().wait();
    state::ChannelNames big;
    big["dev"][0] = std::string(100000, 'n');
    for (int i = 0; i < 400; ++i)
        server.state()->events.send(state::event::ChannelNamesSnapshot{big});
    server.state()->events.send(state::event::FsUpdate{"x", 2});
    release.set_value();

    std::size_t lists = 0;
    std::size_t after_list = 0;
    for (;;) {
        const std::string message = client.read();
        if (message.rfind(R"({"type":"DeviceList","payload":[]})", 0) == 0) {
            ++lists;
        } else if (lists) {
            ++after_list;
        }
        if (message.find("FsUpdate") != std::string::npos) break;
    }
    EXPECT_EQ(lists, 1u);
    // What follows the fresh list is what the channel still kept: at most its capacity.
    EXPECT_GE(after_list, 1u);
    EXPECT_LE(after_list, state::EVENT_CHANNEL_CAPACITY);
}

TEST(WebSocket, APingWhileTheClientsConnectionIsFullIsAnsweredWithoutBreakingAFrame) {
    test::TestServer server;
    // A small fixed receive buffer: left to grow, the kernel's buffers on loopback can hold every
    // event below, and then nothing is left half written when the Ping comes.
    Client client(server.port(), 64 * 1024);
    client.read_until(R"({"type":"ChannelNamesSnapshot")");
    bool pong = false;
    client.ws().control_callback([&](websocket::frame_type kind, beast::string_view) {
        pong |= kind == websocket::frame_type::pong;
    });

    // Far more than the connection holds (6 MB, where the kernel lets a send buffer grow to
    // 4 MiB by default): the send task is left with a frame half written.
    state::ChannelNames big;
    big["dev"][0] = std::string(100000, 'n');
    const std::string expected =
        state::serialize_state_event(state::event::ChannelNamesSnapshot{big});
    const int published = 60;
    for (int i = 0; i < published; ++i) {
        server.state()->events.send(state::event::ChannelNamesSnapshot{big});
    }
    server.state()->events.send(state::event::FsUpdate{"x", 2});
    // Ping once the connection is full: the client's receive queue has stopped growing.
    tcp::socket& socket = beast::get_lowest_layer(client.ws());
    std::size_t queued = 0;
    for (int i = 0; i < 250; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = socket.available();
        if (now != 0 && now == queued) break;
        queued = now;
    }
    client.ws().ping({});

    // Every frame arrives whole and in order, the Pong among them.
    int snapshots = 0;
    for (;;) {
        const std::string message = client.read();
        if (message.find("FsUpdate") != std::string::npos) break;
        EXPECT_EQ(message, expected);
        ++snapshots;
    }
    EXPECT_EQ(snapshots, published);
    // Should the server's loop have read the Ping only after writing everything, the Pong
    // follows the last event: read on until it has come.
    for (int i = 0; !pong && i < 100; ++i) {
        server.state()->events.send(state::event::FsUpdate{"x", 3});
        EXPECT_NE(client.read().find("FsUpdate"), std::string::npos);
    }
    EXPECT_TRUE(pong);
}

// Sessions spread over the server's own loop and two more, one session each before the
// fewest-served loop takes the next.
constexpr std::size_t EXTRA_LOOPS = 2;
constexpr std::size_t ONE_SESSION_PER_LOOP = 1;

std::vector<std::size_t> sessions_per_loop(const test::TestServer& server) {
    return server.session_loops()->sessions_per_loop();
}

// Connected one after another, each past its opening snapshot, so the loops take them in turn.
std::vector<std::unique_ptr<Client>> connect_clients(const test::TestServer& server, int count) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        clients.back()->read_until(R"({"type":"ChannelNamesSnapshot")");
    }
    return clients;
}

TEST(SessionLoops, ClientsOnEveryLoopGetEveryEventInOrderAndTheirCommandsAreCarriedOut) {
    test::TestServer server(state::AppState::create(), EXTRA_LOOPS, ONE_SESSION_PER_LOOP);
    log::Capture capture;
    auto clients = connect_clients(server, 4);
    EXPECT_EQ(sessions_per_loop(server), (std::vector<std::size_t>{2, 1, 1}));
    // One count for the whole server: four different numbers.
    std::set<std::string> client_ids;
    for (const auto& event : capture.find("WebSocket: upgrade requested")) {
        client_ids.insert(event.field("client_id").value_or(""));
    }
    EXPECT_EQ(client_ids.size(), 4u);

    // Published from another thread while the loops write, as MONITORING is; fewer than the
    // channel keeps, so no session can fall behind.
    constexpr int EVENTS = 200;
    static_assert(EVENTS < state::EVENT_CHANNEL_CAPACITY);
    std::thread publisher([&] {
        for (int i = 0; i < EVENTS; ++i) {
            server.state()->events.send(state::event::LedUpdate{"10.0.0.5", std::uint8_t(i)});
        }
    });
    for (auto& client : clients) {
        for (int i = 0; i < EVENTS; ++i) {
            ASSERT_EQ(client->read(),
                      R"({"type":"LedUpdate","payload":{"address":"10.0.0.5","led":)" +
                          std::to_string(i) + "}}");
        }
    }
    publisher.join();

    // A command from a session on another loop is answered, as any, by an event to everyone.
    clients[2]->send(R"({"action":"refresh_devices"})");
    for (auto& client : clients) EXPECT_EQ(client->read(), R"({"type":"DeviceList","payload":[]})");
}

TEST(SessionLoops, AClientThatGoesOnOneLoopDisturbsNoOther) {
    test::TestServer server(state::AppState::create(), EXTRA_LOOPS, ONE_SESSION_PER_LOOP);
    log::Capture capture;
    auto clients = connect_clients(server, 3);
    const auto gone = capture.find("WebSocket: upgrade requested")[1].field("client_id");
    ASSERT_EQ(sessions_per_loop(server), (std::vector<std::size_t>{1, 1, 1}));

    server.state()->events.send(state::event::FsUpdate{"x", 1});
    clients[1].reset();  // dropped without a Close, between two events
    server.state()->events.send(state::event::FsUpdate{"x", 2});
    EXPECT_TRUE(eventually([&] {
        const auto ended = capture.find("WebSocket: client disconnected");
        return ended.size() == 1 && ended[0].field("client_id") == gone;
    }));
    // The seat is given back as the session's task ends, just after its last line.
    EXPECT_TRUE(eventually(
        [&] { return sessions_per_loop(server) == std::vector<std::size_t>{1, 0, 1}; }));
    server.state()->events.send(state::event::FsUpdate{"x", 3});
    for (int i : {0, 2}) {
        for (int fs = 1; fs <= 3; ++fs) {
            EXPECT_EQ(clients[i]->read(), R"({"type":"FsUpdate","payload":{"address":"x","fs":)" +
                                              std::to_string(fs) + "}}");
        }
    }
}

TEST(SessionLoops, StoppingEndsTheSessionsOfEveryLoopAndLaterOnesStayHome) {
    test::TestServer server(state::AppState::create(), EXTRA_LOOPS, ONE_SESSION_PER_LOOP);
    log::Capture capture;
    auto clients = connect_clients(server, 3);
    // Every session is left writing more than its client reads.
    state::ChannelNames big;
    big["dev"][0] = std::string(100000, 'n');
    for (int i = 0; i < 40; ++i)
        server.state()->events.send(state::event::ChannelNamesSnapshot{big});

    auto stopped = std::async(std::launch::async, [&] { server.session_loops()->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The sessions of the extra loops ended as if their clients had gone; the server's own goes on.
    EXPECT_EQ(capture.find("WebSocket: client disconnected").size(), 2u);
    EXPECT_EQ(sessions_per_loop(server), (std::vector<std::size_t>{1, 0, 0}));
    for (int i : {1, 2}) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        for (int read = 0; read < 100 && !ec; ++read) clients[i]->ws().read(buffer, ec);
        EXPECT_TRUE(ec);
    }
    Client later(server.port());
    later.read_until(R"({"type":"ChannelNamesSnapshot")");
    EXPECT_EQ(sessions_per_loop(server), (std::vector<std::size_t>{2, 0, 0}));
}

}  // namespace
}  // namespace vez::web
