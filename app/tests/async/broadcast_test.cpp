#include "async/broadcast.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using vez::async::Broadcast;

namespace {

// Runs `task` on `io` and returns its result; fails the test when it takes longer than `limit`.
template <typename T>
T run_with_deadline(asio::io_context& io, asio::awaitable<T> task,
                    std::chrono::seconds limit = 10s) {
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run_for(limit);
    EXPECT_EQ(future.wait_for(0s), std::future_status::ready) << "task did not finish in time";
    return future.get();
}

asio::awaitable<void> receive_forever(Broadcast<int>::Receiver rx, std::vector<int>& into) {
    for (;;) into.push_back((co_await rx.recv()).value());
}

// Receivers on two event loops, subscribed in turn: each loop is handed one job per message,
// which resumes all of its receivers, each in order.
TEST(Broadcast, EachLoopIsHandedOneJobPerMessageForAllItsReceivers) {
    asio::io_context a(1), b(1);
    std::vector<std::vector<int>> got(6);
    Broadcast<int> channel(16);
    for (std::size_t i = 0; i < got.size(); ++i) {
        asio::co_spawn(i % 2 ? b : a, receive_forever(channel.subscribe(), got[i]), asio::detached);
    }
    a.poll();
    b.poll();  // every receiver waits
    for (int message = 1; message <= 3; ++message) {
        channel.send(message);
        EXPECT_EQ(a.poll(), 1u);
        EXPECT_EQ(b.poll(), 1u);
    }
    for (const auto& received : got) EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
}

TEST(Broadcast, IdleReceiverOfFullChannelIsToldHowManyItMissedThenResumesWithOldestKept) {
    Broadcast<int> channel(256);
    auto rx = channel.subscribe();
    for (int i = 0; i < 300; ++i) ASSERT_EQ(channel.send(i), 1u);

    auto lag = rx.try_recv();
    ASSERT_TRUE(lag && lag->lagged());
    EXPECT_EQ(lag->missed(), 44u);
    // The oldest message still kept is the 45th sent (0-based index 44); the rest follow in order.
    for (int expected = 44; expected < 300; ++expected) {
        auto next = rx.try_recv();
        ASSERT_TRUE(next && next->has_value());
        ASSERT_EQ(next->value(), expected);
    }
    EXPECT_FALSE(rx.try_recv());
}

TEST(Broadcast, SendWithoutSubscriberIsDroppedAndReported) {
    Broadcast<int> channel(4);
    EXPECT_EQ(channel.send(1), 0u);
    {
        auto rx = channel.subscribe();
        EXPECT_EQ(channel.send(2), 1u);
    }
    // The receiver is gone again: nobody is reached.
    EXPECT_EQ(channel.send(3), 0u);
    EXPECT_EQ(channel.receiver_count(), 0u);
}

TEST(Broadcast, LateSubscriberSeesOnlyLaterMessagesAndEveryReceiverGetsEach) {
    Broadcast<int> channel(16);
    auto early = channel.subscribe();
    channel.send(1);
    auto late = channel.subscribe();
    EXPECT_EQ(channel.send(2), 2u);

    EXPECT_EQ(early.try_recv()->value(), 1);
    EXPECT_EQ(early.try_recv()->value(), 2);
    EXPECT_EQ(late.try_recv()->value(), 2);
    EXPECT_FALSE(late.try_recv());
}

TEST(Broadcast, PendingReceiveWakesOnSend) {
    asio::io_context io;
    Broadcast<std::string> channel(8);
    auto rx = channel.subscribe();
    auto task = [&]() -> asio::awaitable<std::string> {
        asio::steady_timer later(co_await asio::this_coro::executor, 10ms);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await later.async_wait(asio::use_awaitable);
                channel.send("hello");
            },
            asio::detached);
        auto result = co_await rx.recv();
        co_return std::move(result).value();
    };
    EXPECT_EQ(run_with_deadline(io, task()), "hello");
}

TEST(Broadcast, PendingReceiveIsCancelledByTheOtherBranchAndLosesNothing) {
    asio::io_context io;
    Broadcast<int> channel(8);
    auto rx = channel.subscribe();
    auto task = [&]() -> asio::awaitable<int> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        auto first = co_await (rx.recv() || timer.async_wait(asio::use_awaitable));
        EXPECT_EQ(first.index(), 1u);  // the timer won; the receive was withdrawn
        channel.send(7);
        auto again = co_await (rx.recv() || timer.async_wait(asio::use_awaitable));
        co_return std::get<0>(again).value();
    };
    EXPECT_EQ(run_with_deadline(io, task()), 7);
    EXPECT_EQ(channel.receiver_count(), 1u);
}

TEST(Broadcast, ReceiveGivenAStopSlotEndsWhenItIsEmittedAndLosesNothing) {
    asio::io_context io;
    Broadcast<int> channel(8);
    auto rx = channel.subscribe();
    asio::cancellation_signal stop;
    auto task = [&]() -> asio::awaitable<int> {
        asio::steady_timer later(co_await asio::this_coro::executor, 10ms);
        later.async_wait(
            [&](boost::system::error_code) { stop.emit(asio::cancellation_type::terminal); });
        try {
            co_await rx.recv(stop.slot());
            ADD_FAILURE() << "the receive was not stopped";
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(e.code(), asio::error::operation_aborted);
        }
        channel.send(3);
        co_return (co_await rx.recv(stop.slot())).value();
    };
    EXPECT_EQ(run_with_deadline(io, task()), 3);
}

TEST(Broadcast, ReceiveOfClosedChannelFails) {
    asio::io_context io;
    auto channel = std::make_unique<Broadcast<int>>(4);
    auto rx = channel->subscribe();
    channel->send(1);
    channel.reset();
    auto task = [&]() -> asio::awaitable<bool> {
        EXPECT_EQ((co_await rx.recv()).value(), 1);  // kept messages are still delivered
        try {
            co_await rx.recv();
        } catch (const boost::system::system_error& e) {
            co_return e.code() == asio::experimental::error::channel_closed;
        }
        co_return false;
    };
    EXPECT_TRUE(run_with_deadline(io, task()));
}

// A receive that offers each message to a `take`: what it takes is handled from the wake-up
// with the task still suspended, one job per send; the receive completes with the first message
// it declines, and the message after that waits for the next receive.
TEST(Broadcast, ReceiveWithATakeHandlesWhatItTakesWithoutCompletingAndReturnsWhatItDeclines) {
    asio::io_context io(1);
    Broadcast<int> channel(8);
    auto rx = channel.subscribe();
    std::vector<int> taken;
    std::optional<int> returned;
    auto task = [&]() -> asio::awaitable<void> {
        auto take = [&](const int& m) {
            taken.push_back(m);
            return m != 3;
        };
        returned = (co_await rx.recv(asio::cancellation_slot{}, take)).value();
    };
    channel.send(1);  // already there: taken before the task waits
    asio::co_spawn(io, task(), asio::detached);
    io.poll();
    EXPECT_EQ(taken, (std::vector<int>{1}));
    for (int message : {2, 3}) {
        channel.send(message);
        EXPECT_EQ(io.poll(), 1u) << "one job per send";
        EXPECT_EQ(returned.has_value(), message == 3);
    }
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(returned, 3);
    channel.send(4);
    io.poll();
    EXPECT_EQ(taken.size(), 3u) << "a completed receive takes nothing more";
    EXPECT_EQ(rx.try_recv()->value(), 4);
}

// Stopping a receive with a take: while it waits, and in the moment between a send and the
// job that offers that message, when the receive is out of the waiters' list. Either way it
// ends with operation_aborted and does not wait on.
TEST(Broadcast, ReceiveWithATakeIsStoppedWhileWaitingAndWhileItsWakeUpIsQueued) {
    for (const bool during_wake_up : {false, true}) {
        SCOPED_TRACE(during_wake_up ? "stopped while the wake-up is queued" : "stopped waiting");
        asio::io_context io(1);
        Broadcast<int> channel(8);
        auto rx = channel.subscribe();
        asio::cancellation_signal stop;
        int taken = 0;
        std::optional<boost::system::error_code> ended;
        auto task = [&]() -> asio::awaitable<void> {
            try {
                co_await rx.recv(stop.slot(), [&](const int&) { return ++taken, true; });
                ended = boost::system::error_code{};
            } catch (const boost::system::system_error& e) {
                ended = e.code();
            }
        };
        asio::co_spawn(io, task(), asio::detached);
        channel.send(1);
        io.poll();
        ASSERT_EQ(taken, 1);
        channel.send(2);
        if (!during_wake_up) io.poll();
        stop.emit(asio::cancellation_type::terminal);
        io.poll();
        EXPECT_EQ(ended, asio::error::operation_aborted);
        EXPECT_EQ(taken, 2);
        channel.send(3);
        io.poll();
        EXPECT_EQ(taken, 2);
    }
}

TEST(Broadcast, ReceiveWithATakeFailsWhenTheChannelCloses) {
    asio::io_context io(1);
    auto channel = std::make_unique<Broadcast<int>>(4);
    auto rx = channel->subscribe();
    std::optional<boost::system::error_code> ended;
    auto task = [&]() -> asio::awaitable<void> {
        try {
            co_await rx.recv(asio::cancellation_slot{}, [](const int&) { return true; });
        } catch (const boost::system::system_error& e) {
            ended = e.code();
        }
    };
    asio::co_spawn(io, task(), asio::detached);
    io.poll();
    channel.reset();
    io.poll();
    EXPECT_EQ(ended, asio::experimental::error::channel_closed);
}

// Receivers waiting in two io_contexts: one send wakes each in its own context, so a receiver
// is never held up by a context that is not running.
TEST(Broadcast, SendWakesTheReceiversOfEachContextInThatContext) {
    asio::io_context first, second;
    Broadcast<int> channel(8);
    auto rx1 = channel.subscribe(), rx2 = channel.subscribe(), rx3 = channel.subscribe();
    int sum_first = 0, sum_second = 0;
    auto add_next = [](Broadcast<int>::Receiver& rx, int& sum) -> asio::awaitable<void> {
        sum += (co_await rx.recv()).value();
    };
    asio::co_spawn(first, add_next(rx1, sum_first), asio::detached);
    asio::co_spawn(first, add_next(rx2, sum_first), asio::detached);
    first.poll();  // both wait, ahead of the other context's receiver
    asio::co_spawn(second, add_next(rx3, sum_second), asio::detached);
    second.poll();

    channel.send(5);
    second.run_for(2s);
    EXPECT_EQ(sum_second, 5);
    first.run_for(2s);
    EXPECT_EQ(sum_first, 10);
}

// Senders on several threads, receivers waiting on a four-thread io_context: every receiver gets
// every message of each sender in that sender's order, and none is lost or duplicated.
TEST(Broadcast, ManyThreadsSendAndReceiveWithoutLossWhenWithinCapacity) {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 2000;
    constexpr int kReceivers = 3;
    asio::io_context io;
    Broadcast<std::pair<int, int>> channel(kSenders * kPerSender);

    std::vector<std::vector<int>> last_seen(kReceivers, std::vector<int>(kSenders, -1));
    std::atomic<int> finished{0};
    std::atomic<bool> ordered{true};
    for (int r = 0; r < kReceivers; ++r) {
        asio::co_spawn(
            io,
            [&, r, rx = channel.subscribe()]() mutable -> asio::awaitable<void> {
                for (int n = 0; n < kSenders * kPerSender; ++n) {
                    auto result = co_await rx.recv();
                    if (result.lagged()) {
                        ordered = false;
                        break;
                    }
                    auto [sender, seq] = result.value();
                    if (seq != last_seen[r][sender] + 1) ordered = false;
                    last_seen[r][sender] = seq;
                }
                ++finished;
            },
            asio::detached);
    }
    std::vector<std::thread> workers;
    auto guard = asio::make_work_guard(io);
    for (int i = 0; i < 4; ++i) workers.emplace_back([&] { io.run(); });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) channel.send({s, i});
        });
    }
    for (auto& t : senders) t.join();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (finished < kReceivers && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    guard.reset();
    io.stop();
    for (auto& t : workers) t.join();
    EXPECT_EQ(finished, kReceivers);
    EXPECT_TRUE(ordered);
}

}  // namespace
