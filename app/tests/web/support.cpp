/*
 * Runs the real server inside the test process and talks to it through blocking loopback sockets.
 * A test builds a TestServer, sends the text made by request over a Connection to its port and
 * gets back a Reply parsed by Beast; exchange does all this for a single request. One Connection
 * can carry several requests, because bytes read beyond a reply wait in pending_ for the next
 * read. Receives give up after five seconds, so a silent server fails a test instead of hanging
 * it.
 */
#include "support.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/server.hpp"

namespace vez::web::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// With no extra loops no SessionLoops is created, so the share passed here has no effect.
TestServer::TestServer(std::shared_ptr<state::AppState> state)
    : TestServer(std::move(state), 0, SessionLoops::SESSIONS_PER_LOOP_UNMEASURED) {}

TestServer::TestServer(std::shared_ptr<state::AppState> state, std::size_t extra_loops,
                       std::size_t sessions_per_loop)
    : state_(std::move(state)) {
    if (extra_loops > 0) {
        session_loops_ = std::make_shared<SessionLoops>(context_.get_executor(), extra_loops,
                                                        sessions_per_loop);
    }
    // Port 0 lets the system choose a free port, which is read back below. The socket listens
    // before the thread starts, so a test can connect as soon as the constructor returns. A failed
    // bind throws while there is still no thread to join.
    auto listener = bind_web_listener(context_.get_executor(), 0);
    if (!listener) throw std::runtime_error(listener.error());
    port_ = listener.value().local_endpoint().port();
    asio::co_spawn(context_,
                   serve_web_connections(std::move(listener.value()), state_, session_loops_),
                   asio::detached);
    // One event-loop thread, as in the program.
    threads_.emplace_back([this] { context_.run(); });
}

TestServer::~TestServer() {
    // While the server's loop still runs: a session may be waiting for a command it handed there.
    if (session_loops_) session_loops_->stop();
    // The accept loop keeps run() busy, so the join would wait forever without this stop.
    context_.stop();
    for (auto& t : threads_) t.join();
}

Connection::Connection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Five seconds for each receive; after that recv fails, and the readers below treat it as the
    // end of their wait.
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect failed");
    }
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops because the system may take only part of the bytes at a time. A failure ends it quietly,
// as the server may answer and close before it has taken everything; the tests judge the reply.
// MSG_NOSIGNAL keeps a closed peer from killing the process with SIGPIPE.
void Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

namespace {

// Adapts the blocking descriptor to Beast's SyncReadStream.
struct FdStream {
    int fd;
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        // Fills only the first buffer of the sequence. That is enough, as read_some may return
        // less than asked and Beast calls it again.
        const auto buffer = *asio::buffer_sequence_begin(buffers);
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // Beast needs the end of the stream as an error code: it completes a body that has no
        // stated length and exposes one that was cut short.
        if (n == 0) ec = asio::error::eof;
        if (n < 0) ec = beast::error_code(errno, boost::system::system_category());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        return read_some(buffers, ec);
    }
};

}  // namespace

std::optional<Reply> Connection::read_reply(bool head) {
    beast::flat_buffer buffer;
    // Bytes left over from the previous read came first on the wire, so they go into the buffer
    // before anything new is received.
    if (!pending_.empty()) {
        auto space = buffer.prepare(pending_.size());
        std::memcpy(space.data(), pending_.data(), pending_.size());
        buffer.commit(pending_.size());
        pending_.clear();
    }
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    // Beast's default limit would turn a large body into a read error.
    parser.body_limit(boost::none);
    FdStream stream{fd_};
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    // A timeout, a close before the full reply and a malformed reply all give the same empty
    // result.
    if (ec) return std::nullopt;
    const auto data = buffer.cdata();
    // Two answers can arrive in one receive; what lies behind the first is kept for the next call.
    pending_.assign(static_cast<const char*>(data.data()), data.size());
    Reply reply;
    const auto& message = parser.get();
    reply.status = message.result_int();
    reply.version = message.version();
    for (const auto& field : message) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A header that occurs twice keeps only its last value.
        reply.headers[name] = std::string(field.value());
    }
    reply.body = message.body();
    return reply;
}

// Starts with what an earlier reply left over, then collects until the stream ends, fails or times
// out.
std::string Connection::read_until_closed() {
    std::string out = std::move(pending_);
    pending_.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

bool Connection::closed_by_server() {
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    // A reset counts as closed, since a server that closes with unread input may cause one. A
    // timeout does not, and neither does a received byte, which is consumed. pending_ is not
    // looked at.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Each header in `extra` must bring its own line end, because the one added here is the empty line
// that closes the headers. With "Host: a\r\n" the text ends in "Host: a\r\n\r\n".
std::string request(std::string_view method, std::string_view target, std::string_view extra,
                    std::string_view version) {
    return fmt::format("{} {} {}\r\n{}\r\n", method, target, version, extra);
}

// Host is already set, so `extra` must not contain another.
Reply exchange(std::uint16_t port, std::string_view method, std::string_view target,
               std::string_view extra) {
    Connection connection(port);
    connection.send(request(method, target, fmt::format("Host: 127.0.0.1:{}\r\n{}", port, extra)));
    auto reply = connection.read_reply(method == "HEAD");
    if (!reply) throw std::runtime_error("no answer");
    return *reply;
}

std::size_t count_starting_with(const log::Capture& capture, std::string_view prefix) {
    std::size_t count = 0;
    for (const auto& event : capture.events()) count += event.message.starts_with(prefix);
    return count;
}

// The probe closes on return, so the port is free but not reserved; it should be bound soon.
std::uint16_t free_port() {
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

}  // namespace vez::web::test
