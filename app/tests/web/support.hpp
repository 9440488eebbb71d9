#pragma once
// A real server on a loopback-reachable ephemeral port, a raw HTTP client, and a capture of the
// log lines the program writes while a test runs.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "log/capture.hpp"
#include "state/app_state.hpp"
#include "web/session_loops.hpp"

namespace vez::web::test {

class TestServer {
  public:
    explicit TestServer(std::shared_ptr<state::AppState> state = state::AppState::create());
    // With `extra_loops` session loops besides the server's own, each serving
    // `sessions_per_loop` sessions before the next takes any.
    TestServer(std::shared_ptr<state::AppState> state, std::size_t extra_loops,
               std::size_t sessions_per_loop);
    ~TestServer();
    std::uint16_t port() const { return port_; }
    const std::shared_ptr<state::AppState>& state() const { return state_; }
    // Null without extra loops.
    const std::shared_ptr<SessionLoops>& session_loops() const { return session_loops_; }
    // The server's own loop, where its sessions run unless extra loops take them.
    boost::asio::io_context::executor_type executor() { return context_.get_executor(); }

  private:
    std::shared_ptr<state::AppState> state_;
    std::shared_ptr<SessionLoops> session_loops_;
    boost::asio::io_context context_{1};
    std::vector<std::thread> threads_;
    std::uint16_t port_ = 0;
};

struct Reply {
    unsigned status = 0;
    unsigned version = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    bool has(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One blocking TCP connection to 127.0.0.1 (close-on-exec, 5 s receive limit).
class Connection {
  public:
    explicit Connection(std::uint16_t port);
    ~Connection();
    void send(std::string_view bytes);
    // Reads one answer; `head` for answers to HEAD (a length but no body). Nothing on error/EOF.
    std::optional<Reply> read_reply(bool head = false);
    // Everything the server sends until it closes (empty when it closes without a byte).
    std::string read_until_closed();
    bool closed_by_server();  // waits for EOF or reset

  private:
    int fd_ = -1;
    std::string pending_;
};

// A request with the usual headers; `extra` lines end in "\r\n".
std::string request(std::string_view method, std::string_view target, std::string_view extra = {},
                    std::string_view version = "HTTP/1.1");
// Sends one request with "Host: 127.0.0.1:<port>" and reads its answer on a fresh connection.
Reply exchange(std::uint16_t port, std::string_view method, std::string_view target,
               std::string_view extra = {});

// Events whose message starts with `prefix`.
std::size_t count_starting_with(const log::Capture& capture, std::string_view prefix);

// A TCP port that nothing listened on a moment ago.
std::uint16_t free_port();

}  // namespace vez::web::test
