/*
 * Tests the as_continuation token wrapper from two sides. One test plays the asynchronous
 * operation itself and inspects the handler it is given; the other awaits real timers in a
 * coroutine, alone and as the losing branch of a race.
 */
#include "async/as_continuation.hpp"

#include <chrono>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/handler_continuation_hook.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using vez::async::as_continuation;

namespace {

// The wrapped handler says it is a continuation and keeps the executor and cancellation slot
// that were bound to it, so the operation still completes where it should and can be cancelled.
TEST(AsContinuation, HandlerIsAContinuationAndKeepsItsAssociations) {
    asio::io_context io;
    const auto strand = asio::make_strand(io);
    asio::cancellation_signal cancel;
    bool continuation = false, same_executor = false, same_slot = false, called = false;

    // async_initiate passes the handler made from the token to this lambda, which calls it inline.
    // All four flags are therefore set before the expectations, without running io.
    auto initiation = [&](auto handler) {
        using asio::asio_handler_is_continuation;
        // The unqualified call lets argument-dependent lookup find an overload for the wrapper's
        // type; Asio's default would answer false.
        continuation = asio_handler_is_continuation(&handler);
        same_executor = asio::get_associated_executor(handler) == strand;
        same_slot = asio::get_associated_cancellation_slot(handler) == cancel.slot();
        std::move(handler)(7);
    };
    auto token = as_continuation(asio::bind_cancellation_slot(
        cancel.slot(), asio::bind_executor(strand, [&](int value) { called = value == 7; })));
    asio::async_initiate<decltype(token), void(int)>(initiation, token);

    EXPECT_TRUE(continuation);
    EXPECT_TRUE(same_executor);
    EXPECT_TRUE(same_slot);
    EXPECT_TRUE(called);
}

TEST(AsContinuation, AwaitedOperationCompletesOrIsCancelledByTheOtherBranch) {
    asio::io_context io;
    auto task = []() -> asio::awaitable<std::size_t> {
        const auto ex = co_await asio::this_coro::executor;
        asio::steady_timer brief(ex, 5ms), long_wait(ex, 10s), short_wait(ex, 20ms);
        co_await brief.async_wait(as_continuation(asio::use_awaitable));
        // The || operator cancels the loser and waits for it to end before yielding the winner's
        // index. If the cancellation did not get through the wrapper, the task would stay
        // suspended for the full 10 s, past the 5 s that io runs.
        auto first = co_await (long_wait.async_wait(as_continuation(asio::use_awaitable)) ||
                               short_wait.async_wait(asio::use_awaitable));
        co_return first.index();
    };
    auto result = asio::co_spawn(io, task(), asio::use_future);
    io.run_for(5s);
    // Checked before get(), which would block forever on an unfinished task because nothing runs
    // io any more.
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(result.get(), 1u);  // the short timer won and the long wait was withdrawn
}

}  // namespace
