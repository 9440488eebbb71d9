/*
 * Drives the wake-up, stop and task-spawning primitives on an io_context that the test itself owns
 * and runs. Waits are raced against a timer, so a missing wake-up shows up as a false result and
 * not as a hang. The loop runs on the test's own thread, so locals captured by reference need no
 * locking.
 */
#include "async/notify.hpp"

#include <chrono>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "async/spawn.hpp"
#include "async/stop_token.hpp"

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// True when wait() completes before a timer of `limit`. A wait that must not complete is given
// a short one; a wait that must is given a long one, so that a loop thread held up for longer
// than the short limit (a loaded machine) does not see the timer first.
constexpr auto SHOULD_NOT_WAKE = 50ms;
constexpr auto SHOULD_WAKE = 5s;
// `||` resumes once one side has succeeded and the other has been cancelled. Index 0 of the
// resulting variant is the wait, index 1 the timer.
asio::awaitable<bool> wakes_within(asio::awaitable<void> wait, std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto first = co_await (std::move(wait) || timer.async_wait(asio::use_awaitable));
    co_return first.index() == 0;
}

template <typename T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    // The 10 s cap lies above SHOULD_WAKE, so a wait that loses to its 5 s timer still returns
    // false in time.
    io.run_for(10s);
    EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
    return future.get();
}

TEST(Notify, SignalsWhileNobodyWaitsGiveOneWakeUp) {
    asio::io_context io;
    vez::async::Notify notify;
    notify.notify();
    notify.notify();
    notify.notify();
    auto task = [&]() -> asio::awaitable<std::pair<bool, bool>> {
        bool first = co_await wakes_within(notify.wait(), SHOULD_WAKE);
        // The three signals left one permit and the first wait took it, so this one runs into the
        // 50 ms timer.
        bool second = co_await wakes_within(notify.wait(), SHOULD_NOT_WAKE);
        co_return std::pair{first, second};
    };
    EXPECT_EQ(run(io, task()), std::pair(true, false));
}

TEST(Notify, WakesAWaiterThatIsAlreadyWaitingAndCancelledWaitKeepsNoPermit) {
    asio::io_context io;
    vez::async::Notify notify;
    auto task = [&]() -> asio::awaitable<std::pair<bool, bool>> {
        bool cancelled_wait_woke = co_await wakes_within(notify.wait(), SHOULD_NOT_WAKE);
        asio::steady_timer soon(co_await asio::this_coro::executor, 5ms);
        // The lambda itself is passed, not its result, so co_spawn keeps the closure alive while
        // the coroutine uses its captures.
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await soon.async_wait(asio::use_awaitable);
                notify.notify();
            },
            asio::detached);
        bool woke = co_await wakes_within(notify.wait(), SHOULD_WAKE);
        co_return std::pair{cancelled_wait_woke, woke};
    };
    EXPECT_EQ(run(io, task()), std::pair(false, true));
}

TEST(StopToken, StopWakesEveryWaiterOnceAndLaterWaitsPassAtOnce) {
    asio::io_context io;
    vez::async::StopToken token;
    int woken = 0;
    auto waiter = [](vez::async::StopToken copy, int& count) -> asio::awaitable<void> {
        co_await copy.wait();
        ++count;
    };
    for (int i = 0; i < 3; ++i) vez::async::spawn(io, waiter(token, woken));
    io.poll();
    EXPECT_EQ(woken, 0);
    EXPECT_FALSE(token.stopped());
    token.stop();
    // A repeated stop must not count twice: `woken` ends at 3, not 6.
    token.stop();
    io.restart();
    io.run_for(5s);
    EXPECT_EQ(woken, 3);
    EXPECT_TRUE(token.stopped());
    io.restart();
    EXPECT_TRUE(run(io, wakes_within(token.wait(), SHOULD_WAKE)));
}

TEST(Spawn, TaskThatThrowsDoesNotEscapeTheRuntime) {
    asio::io_context io;
    bool after = false;
    auto failing = []() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine, so the throw happens inside the loop
        // and not at `failing()`.
        co_return;
    };
    auto setting = [](bool& flag) -> asio::awaitable<void> {
        flag = true;
        co_return;
    };
    vez::async::spawn(io, failing());
    vez::async::spawn(io, setting(after));
    EXPECT_NO_THROW(io.run_for(5s));
    EXPECT_TRUE(after);
}

}  // namespace
