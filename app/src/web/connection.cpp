/*
 * Serves one accepted socket in a loop: read a header, drain the body, get a Response from
 * handle_request, write it, and start again while keep-alive holds. The buffer outlives the rounds
 * because a read can already take in bytes of the next request, while the parser is new each time
 * since it handles one message only. Failures come back as error codes through use_tuple, so they
 * end the coroutine by a return. The loop ends with the socket closed or, when handle_request
 * gives no Response, taken over by a WebSocket.
 */
#include "web/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace vez::web {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t HEADER_LIMIT = 64 * 1024;

// An HTTP/2 client opens with this line; HTTP/1 parsing refuses it.
bool starts_with_http2_preface(const beast::flat_buffer& buffer) {
    // The text is 16 bytes long; a buffer holding fewer gives false.
    constexpr std::string_view preface = "PRI * HTTP/2.0\r\n";
    const auto data = buffer.cdata();
    return std::string_view(static_cast<const char*>(data.data()), data.size())
        .starts_with(preface);
}

bool is_parse_error(const beast::error_code& ec) {
    // Comparing categories separates HTTP parser errors from socket errors. The two exceptions
    // share the parser's category but mean that the peer stopped sending, so there is no bad
    // request to answer.
    return ec.category() == beast::error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

void close_connection(beast::tcp_stream& stream) {
    beast::error_code ignored;
    // Ending the sending side first tells the peer that no more bytes follow. Errors are dropped
    // because the peer may already be gone.
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
}

// The bare answer to a request that could not be read: a status line and nothing else of ours.
asio::awaitable<void> refuse_and_close(beast::tcp_stream& stream, std::string_view status_line) {
    // asio::buffer only refers to these bytes, so they stay in a local that lives until the write
    // has completed.
    std::string raw(status_line);
    raw += "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(raw), use_tuple);
    close_connection(stream);
}

asio::awaitable<beast::error_code> write_response(beast::tcp_stream& stream,
                                                  const Response& response, unsigned version,
                                                  bool keep_alive, bool head) {
    // A view into the response, not a copy: the caller must keep the response alive until this
    // coroutine has finished.
    const std::string_view body = response.body_bytes();
    http::response<http::span_body<const char>> message{response.status, version};
    if (!response.content_type.empty()) {
        message.set(http::field::content_type,
                    beast::string_view(response.content_type.data(), response.content_type.size()));
    }
    if (!response.allow.empty()) {
        message.set(http::field::allow,
                    beast::string_view(response.allow.data(), response.allow.size()));
    }
    // Which Connection header is needed depends on the version given above: staying open is the
    // default in HTTP/1.1 but must be announced in HTTP/1.0.
    message.keep_alive(keep_alive);
    // HEAD keeps the length of the answer GET would have had, without its bytes.
    message.content_length(body.size());
    // For HEAD the span stays empty, so a 1200-byte answer goes out as content-length 1200 with no
    // body.
    if (!head) message.body() = {body.data(), body.size()};
    auto [ec, written] = co_await http::async_write(stream, message, use_tuple);
    co_return ec;
}

}  // namespace

asio::awaitable<void> serve_http_connection(asio::ip::tcp::socket socket,
                                            std::shared_ptr<const Router> router) {
    beast::error_code ec;
    // Asked before the socket is moved into the stream. It fails when the peer has already
    // disconnected, and returning then closes the socket through its destructor.
    const asio::ip::tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) co_return;
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;

    for (;;) {
        http::request_parser<DiscardBody> parser;
        parser.header_limit(HEADER_LIMIT);
        // Lifts the parser's default limit; DiscardBody stores nothing, so the size of an upload
        // does not matter for memory.
        parser.body_limit(boost::none);

        auto [read_ec, header_bytes] =
            co_await http::async_read_header(stream, buffer, parser, use_tuple);
        if (read_ec) {
            // Must come before the parse error test: header_limit belongs to the same category and
            // would otherwise be answered with 400.
            if (read_ec == http::error::header_limit) {
                co_await refuse_and_close(stream, "HTTP/1.1 431 Request Header Fields Too Large");
            } else if (is_parse_error(read_ec) && !starts_with_http2_preface(buffer)) {
                co_await refuse_and_close(stream, "HTTP/1.1 400 Bad Request");
            } else {
                close_connection(stream);
            }
            co_return;
        }
        HttpRequest& request = parser.get();
        // The version is major times ten plus minor, so HTTP/1.1 is 11.
        if (request.version() != 10 && request.version() != 11) {
            co_await refuse_and_close(stream, "HTTP/1.1 505 HTTP Version Not Supported");
            co_return;
        }
        // Not done after the header means a body follows. It is read to its end before answering,
        // or its bytes would be taken for the next request's header.
        if (!parser.is_done()) {
            // Such a client may hold back the body until it sees this interim answer, so it has to
            // go out before the body is read.
            if (request.version() == 11 &&
                beast::iequals(request[http::field::expect], "100-continue")) {
                constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
                co_await asio::async_write(stream, asio::buffer(proceed), use_tuple);
            }
            auto [body_ec, body_bytes] =
                co_await http::async_read(stream, buffer, parser, use_tuple);
            if (body_ec) {
                if (is_parse_error(body_ec)) {
                    co_await refuse_and_close(stream, "HTTP/1.1 400 Bad Request");
                } else {
                    close_connection(stream);
                }
                co_return;
            }
        }

        // These three are taken before the request is handed over, so writing the answer does not
        // depend on what the handler leaves in it.
        const unsigned version = request.version();
        const bool keep_alive = request.keep_alive();
        const bool head = request.method() == http::verb::head;
        std::optional<Response> response =
            co_await handle_request(*router, request, stream, buffer, remote);
        if (!response) co_return;  // now a WebSocket connection

        // An error code converts to true on failure; the connection is then of no further use.
        if (co_await write_response(stream, *response, version, keep_alive, head)) {
            close_connection(stream);
            co_return;
        }
        if (!keep_alive) {
            close_connection(stream);
            co_return;
        }
    }
}

}  // namespace vez::web
