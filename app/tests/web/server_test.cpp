// The HTTP server over real loopback sockets: listening, method handling, connection behaviour.

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "support.hpp"
#include "web/server.hpp"

namespace vez::web::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Polls `ready` until it holds or the deadline passes.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds deadline = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!ready()) {
        // Looked at only after `ready` has failed, so the condition is tried at least once. The
        // wait can overrun the deadline by about one sleep.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Relies on the Connection constructor throwing when the connect fails. A successful probe is
// closed at once without sending anything, so the server also has to cope with an empty
// connection.
bool accepts_connections(std::uint16_t port) {
    try {
        Connection probe(port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Runs run_web_server on `port` in its own runtime until destroyed.
class RunningServer {
  public:
    // The server is queued before the thread starts, because run() returns at once when the
    // context has no work. The promise is set only if the server ends with an error, so an unset
    // future means that none has been reported.
    explicit RunningServer(std::uint16_t port) {
        asio::co_spawn(
            context_,
            [this, port]() -> asio::awaitable<void> {
                const Result<> result = co_await run_web_server(state::AppState::create(), port);
                if (!result) error_.set_value(result.error());
            },
            asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }
    // The server does not end by itself, so stop() has to make run() return before the join. The
    // join must come before the members go, since the thread uses them.
    ~RunningServer() {
        context_.stop();
        thread_.join();
    }
    // To be called at most once for each server: a second get_future on the same promise throws.
    std::future<std::string> error() { return error_.get_future(); }

  private:
    asio::io_context context_;
    std::promise<std::string> error_;
    std::thread thread_;
};

// Takes the port on every IPv4 address, as the server does, so the two must collide. The caller
// closes the returned descriptor; -1 means the port could not be taken.
int listen_plain(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(WebServer, LogsItsListenAddressAndServes) {
    // Starts before the server, so the line about listening cannot be missed.
    log::Capture log;
    const std::uint16_t port = free_port();
    RunningServer server(port);
    ASSERT_TRUE(eventually([&] { return accepts_connections(port); }));
    const auto events = log.find("Web server listening — PWA available on LAN");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Info);
    EXPECT_EQ(events[0].target, "ve_zirezuzira::web");
    EXPECT_EQ(events[0].field("address"), fmt::format("0.0.0.0:{}", port));
    EXPECT_EQ(exchange(port, "GET", "/api/devices").body, "[]");
}

// A failed bind must be logged without ending the event loop the server shares with other work.
// The task posted after the server stands for that other work, and it has to run although the port
// is taken.
TEST(WebServer, PortHeldByAnotherListenerIsFatalAndTheRestRuns) {
    const std::uint16_t port = free_port();
    const int other = listen_plain(port);
    ASSERT_GE(other, 0);
    log::Capture log;
    asio::io_context context;
    spawn_web_server(context.get_executor(), state::AppState::create(), port);
    std::promise<void> later_task_ran;
    asio::post(context, [&] { later_task_ran.set_value(); });
    std::thread runner([&] { context.run(); });
    EXPECT_EQ(later_task_ran.get_future().wait_for(5s), std::future_status::ready);
    // Polled because the posted task may run before the failure has been logged.
    ASSERT_TRUE(eventually([&] { return log.find("Web server fatal error").size() == 1; }));
    const auto fatal = log.find("Web server fatal error").front();
    EXPECT_EQ(fatal.level, log::Level::Error);
    // A missing field becomes an empty text and fails the comparison instead of throwing. 98 is
    // Linux's number for an address in use.
    EXPECT_NE(fatal.field("error").value_or("").find("Address already in use (os error 98)"),
              std::string::npos);
    EXPECT_TRUE(log.find("Web server listening — PWA available on LAN").empty());
    context.stop();
    runner.join();
    ::close(other);
}

TEST(WebServer, QuickRestartBindsAgain) {
    const std::uint16_t port = free_port();
    {
        // The block destroys the first server before the second one starts, so only the lingering
        // connection still holds the port.
        RunningServer first(port);
        ASSERT_TRUE(eventually([&] { return accepts_connections(port); }));
        // The server closes first, so its side of the connection lingers in TIME_WAIT.
        Connection connection(port);
        connection.send(request("GET", "/api/devices",
                                fmt::format("Host: 127.0.0.1:{}\r\nConnection: close\r\n", port)));
        ASSERT_TRUE(connection.read_reply());
        // Waits for the server's close before the client's own, which is what leaves the lingering
        // side with the server.
        EXPECT_TRUE(connection.closed_by_server());
    }
    RunningServer second(port);
    auto error = second.error();
    EXPECT_TRUE(eventually([&] { return accepts_connections(port); }));
    // A wait of zero only looks at the promise: timeout means that the second server has not
    // reported a bind error.
    EXPECT_EQ(error.wait_for(0s), std::future_status::timeout);
}

TEST(WebServer, AnswersHeadWithTheGetHeadersAndNoBody) {
    TestServer server;
    for (const char* target : {"/api/devices", "/api/interfaces", "/api/state", "/", "/sw.js"}) {
        SCOPED_TRACE(target);
        const Reply get = exchange(server.port(), "GET", target);
        Connection connection(server.port());
        const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", server.port());
        // A HEAD answer followed at once by the next answer shows that no body bytes were sent.
        connection.send(request("HEAD", target, host) + request("GET", "/sw.js", host));
        // Told that this answers a HEAD, the parser ends after the headers in spite of the
        // content-length, and the next read starts right behind them.
        const auto head = connection.read_reply(true);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, get.status);
        EXPECT_EQ(head->header("content-type"), get.header("content-type"));
        // The length must be that of the GET body, although no body is sent.
        EXPECT_EQ(head->header("content-length"), std::to_string(get.body.size()));
        EXPECT_EQ(head->body, "");
        const auto next = connection.read_reply();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->header("content-type"), "text/javascript");
    }
}

// The allowed methods are compared as exact text, without a space after the comma. HEAD goes with
// GET, so the activate route, which takes only POST, refuses both. An unknown path and an invented
// method also get 405, not 404 or 400.
TEST(WebServer, MethodsARouteDoesNotTakeGet405WithAllow) {
    TestServer server;
    struct Case {
        const char* method;
        const char* target;
        const char* allow;
    };
    for (const Case& c :
         {Case{"POST", "/api/devices", "GET,HEAD"},
          Case{"GET", "/api/interfaces/eth0/activate", "POST"},
          Case{"HEAD", "/api/interfaces/eth0/activate", "POST"},
          Case{"PUT", "/index.html", "GET,HEAD"}, Case{"DELETE", "/somewhere/else", "GET,HEAD"},
          Case{"DELETE", "/api/state", "GET,HEAD"}, Case{"POST", "/ws", "GET,HEAD"},
          Case{"OPTIONS", "/api/devices", "GET,HEAD"}, Case{"BREW", "/", "GET,HEAD"}}) {
        SCOPED_TRACE(fmt::format("{} {}", c.method, c.target));
        const Reply reply = exchange(server.port(), c.method, c.target);
        EXPECT_EQ(reply.status, 405u);
        EXPECT_EQ(reply.header("allow"), c.allow);
        EXPECT_EQ(reply.header("content-length"), "0");
        EXPECT_FALSE(reply.has("content-type"));
    }
}

// HTTP/1.1 keeps a connection unless told to close it, HTTP/1.0 closes it unless told to keep it;
// the four cases cover both defaults and both overrides.
TEST(WebServer, KeepsConnectionsOpenWhenAsked) {
    TestServer server;
    struct Case {
        const char* version;
        const char* connection_header;
        bool stays_open;
    };
    for (const Case& c :
         {Case{"HTTP/1.1", "", true}, Case{"HTTP/1.0", "Connection: keep-alive\r\n", true},
          Case{"HTTP/1.1", "Connection: close\r\n", false}, Case{"HTTP/1.0", "", false}}) {
        SCOPED_TRACE(fmt::format("{} {}", c.version, c.connection_header));
        Connection connection(server.port());
        const std::string extra =
            fmt::format("Host: 127.0.0.1:{}\r\n{}", server.port(), c.connection_header);
        // Three answers over one connection prove that it is reused. A closing connection gets a
        // single request, after which only its end is awaited.
        for (int i = 0; i < (c.stays_open ? 3 : 1); ++i) {
            connection.send(request("GET", "/api/devices", extra, c.version));
            const auto reply = connection.read_reply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->body, "[]");
        }
        if (!c.stays_open) {
            EXPECT_TRUE(connection.closed_by_server());
        }
    }
}

// All three requests are sent before any answer is read. Body bytes left unread would be taken for
// the start of the next request, so the sequence 405, 405, 200 holds only if both bodies are
// consumed to the end.
TEST(WebServer, DiscardsRequestBodiesAndServesTheNextRequest) {
    TestServer server;
    Connection connection(server.port());
    const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", server.port());
    // 4 << 20 is 4,194,304 bytes, so the body arrives over many reads.
    const std::string large(4 << 20, 'x');
    connection.send(request("POST", "/api/devices",
                            host + fmt::format("Content-Length: {}\r\n", large.size())) +
                    large);
    // One chunk of five bytes, then the chunk of size zero that ends the body.
    connection.send(request("PUT", "/x", host + "Transfer-Encoding: chunked\r\n") +
                    "5\r\nhello\r\n0\r\n\r\n");
    connection.send(request("GET", "/api/devices", host));
    for (unsigned expected : {405u, 405u, 200u}) {
        const auto reply = connection.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, expected);
    }
}

// The faults lie in the request line, a header line, the length value and a chunk size. In the
// last case the headers are valid and the error shows only while the body is read, yet the answer
// is the same.
TEST(WebServer, UnreadableRequestsGetABare400AndClose) {
    TestServer server;
    for (const char* bytes : {"garbage\r\n\r\n", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
                              "GET / HTTP/1.1\r\nContent-Length: nope\r\n\r\n",
                              "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
        SCOPED_TRACE(bytes);
        Connection connection(server.port());
        connection.send(bytes);
        const auto reply = connection.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400u);
        EXPECT_EQ(reply->body, "");
        EXPECT_FALSE(reply->has("content-type"));
        EXPECT_TRUE(connection.closed_by_server());
    }
}

// These bytes are the preface with which an HTTP/2 client opens a connection. They must not be
// treated like the unreadable requests, which get a 400.
TEST(WebServer, ClosesAnHttp2ConnectionWithoutAnswer) {
    TestServer server;
    Connection connection(server.port());
    connection.send(std::string_view("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
    EXPECT_EQ(connection.read_until_closed(), "");
}

TEST(WebServer, RoutesOnThePathOfAbsoluteAndQueryTargets) {
    TestServer server;
    // Both forms must reach the same route: the first carries scheme and host in front of the
    // path, the second a query behind it.
    for (const std::string& target : {fmt::format("http://127.0.0.1:{}/api/devices", server.port()),
                                      std::string("/api/devices?x=1")}) {
        SCOPED_TRACE(target);
        const Reply reply = exchange(server.port(), "GET", target);
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.body, "[]");
    }
}

// Looks at the sockets of the whole test process, so the client socket of the helpers has to be
// close-on-exec as well.
TEST(WebServer, EverySocketOfTheProcessIsCloseOnExec) {
    TestServer server;
    Connection connection(server.port());
    connection.send(request("GET", "/", fmt::format("Host: 127.0.0.1:{}\r\n", server.port())));
    // Once an answer has come, the accepted socket surely exists and is among those counted.
    ASSERT_TRUE(connection.read_reply());
    DIR* fds = ::opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    int sockets = 0;
    while (const dirent* entry = ::readdir(fds)) {
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[256] = {};
        // Skips entries that are not links, such as . and .., so stoi below sees only descriptor
        // numbers. readlink writes no terminator; the zeroed buffer, with one byte held back,
        // supplies it.
        if (::readlink(path.c_str(), target, sizeof target - 1) <= 0) continue;
        if (std::string_view(target).starts_with("socket:")) {
            ++sockets;
            const int fd = std::stoi(entry->d_name);
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd;
        }
    }
    ::closedir(fds);
    // A lower bound, since the process may hold other sockets too. It also keeps the test from
    // passing when the loop found none.
    EXPECT_GE(sockets, 3);  // listener, accepted connection, client
}

}  // namespace
}  // namespace vez::web::test
