// The WebSocket sessions' TCP stream over a real loopback connection whose peer reads only when
// the test lets it, so the kernel's buffers fill up.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "web/eager_write_socket.hpp"

namespace vez::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A connected pair on 127.0.0.1 with small buffers: the layer on one end, a plain socket on
// the other. Everything runs on the test thread.
struct Pair {
    asio::io_context io;
    tcp::socket peer{io};
    std::optional<EagerWriteSocket> layer;

    Pair() {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        peer.open(tcp::v4());
        peer.set_option(asio::socket_base::receive_buffer_size(4096));
        peer.connect(acceptor.local_endpoint());
        tcp::socket accepted = acceptor.accept();
        accepted.set_option(asio::socket_base::send_buffer_size(4096));
        layer.emplace(std::move(accepted));
    }

    // Runs the handlers until `done` holds; false after five seconds.
    template <typename Pred>
    bool run_until(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io.run_for(std::chrono::milliseconds(10));
            io.restart();
        }
        return done();
    }

    // Reads exactly `size` bytes at the peer.
    std::string read_at_peer(std::size_t size) {
        std::string received(size, '\0');
        std::optional<error_code> result;
        asio::async_read(peer, asio::buffer(received),
                         [&](error_code ec, std::size_t) { result = ec; });
        EXPECT_TRUE(run_until([&] { return result.has_value(); }));
        EXPECT_FALSE(result.value_or(asio::error::timed_out));
        return received;
    }
};

std::string pattern(std::size_t size, char first) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
    return text;
}

// Synchronous writes while the peer reads nothing, until one is left partly unsent.
std::string fill(EagerWriteSocket& layer) {
    std::string sent;
    for (char c = 'a'; !layer.has_kept() && sent.size() < (8u << 20); c = c == 'y' ? 'a' : c + 1) {
        const std::string message = pattern(1500, c);
        EXPECT_EQ(asio::write(layer, asio::buffer(message)), message.size());
        sent += message;
    }
    EXPECT_TRUE(layer.has_kept());
    return sent;
}

TEST(EagerWriteSocket, AWriteNeverBlocksAndWhatTheKernelLeavesIsFlushedInOrder) {
    Pair pair;
    EagerWriteSocket& layer = *pair.layer;

    // Taken whole at once: nothing kept, the next write may follow straight away.
    EXPECT_EQ(asio::write(layer, asio::buffer(std::string("hello"))), 5u);
    EXPECT_FALSE(layer.has_kept());
    EXPECT_TRUE(layer.ready_for_write());
    EXPECT_EQ(pair.read_at_peer(5), "hello");

    // Far more than the buffers hold, and more than one write_some call: reported written at
    // once, the rest kept behind what the kernel took.
    const std::string big = pattern(300'000, 'A');
    EXPECT_EQ(asio::write(layer, asio::buffer(big)), big.size());
    EXPECT_TRUE(layer.has_kept());
    EXPECT_FALSE(layer.ready_for_write());

    std::optional<error_code> flushed;
    layer.async_flush([&](error_code ec) { flushed = ec; });
    EXPECT_EQ(pair.read_at_peer(big.size()), big);
    ASSERT_TRUE(pair.run_until([&] { return flushed.has_value(); }));
    EXPECT_FALSE(*flushed);
    EXPECT_FALSE(layer.has_kept());
    EXPECT_TRUE(layer.ready_for_write());
}

TEST(EagerWriteSocket, AnAsynchronousWriteDuringAFlushGoesOutAfterTheKeptBytes) {
    Pair pair;
    EagerWriteSocket& layer = *pair.layer;
    // Enough kept that the flush takes many socket writes, which another write could slip
    // between.
    const std::string big = pattern(300'000, 'A');
    const std::string sent = fill(layer) + big;
    asio::write(layer, asio::buffer(big));

    std::string order;
    layer.async_flush([&](error_code ec) {
        EXPECT_FALSE(ec);
        order += "flush ";
    });
    const std::string frame = "a frame of the framing layer's own";
    asio::async_write(layer, asio::buffer(frame), [&](error_code ec, std::size_t n) {
        EXPECT_FALSE(ec);
        EXPECT_EQ(n, frame.size());
        order += "frame ";
    });
    EXPECT_EQ(pair.read_at_peer(sent.size() + frame.size()), sent + frame);
    ASSERT_TRUE(pair.run_until([&] { return order.size() == 12; }));
    EXPECT_EQ(order, "flush frame ");
    EXPECT_TRUE(layer.ready_for_write());
}

TEST(EagerWriteSocket, AfterAFailedFlushTheWaitingWriteAndEveryLaterOneFail) {
    Pair pair;
    EagerWriteSocket& layer = *pair.layer;
    fill(layer);

    std::optional<error_code> flushed, waiting, later;
    layer.async_flush([&](error_code ec) { flushed = ec; });
    const std::string frame = "pong";
    asio::async_write(layer, asio::buffer(frame),
                      [&](error_code ec, std::size_t) { waiting = ec; });
    // The peer vanishes with a reset: the kept bytes can never arrive.
    pair.peer.set_option(asio::socket_base::linger(true, 0));
    pair.peer.close();
    ASSERT_TRUE(pair.run_until([&] { return flushed && waiting; }));
    EXPECT_TRUE(*flushed);
    EXPECT_EQ(*waiting, *flushed);

    EXPECT_FALSE(layer.ready_for_write());
    layer.async_write_some(asio::buffer(frame), [&](error_code ec, std::size_t) { later = ec; });
    ASSERT_TRUE(pair.run_until([&] { return later.has_value(); }));
    EXPECT_EQ(*later, *flushed);
}

}  // namespace
}  // namespace vez::web
