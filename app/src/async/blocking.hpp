#pragma once
// The blocking pool: a few threads of their own for calls that may stall for as long as the
// storage takes (a file written and flushed to disk), so that the event loop, which serves every
// session and datagram, never waits on one of them.

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vez::async {

// Created on first use.
boost::asio::thread_pool& blocking_pool();

namespace detail {
// A spawned task's result must be default-constructible; results such as Result<T> are not.
template <typename Work>
boost::asio::awaitable<std::optional<std::invoke_result_t<Work&>>> call_on_pool(Work work) {
    co_return work();
}
template <typename Work>
boost::asio::awaitable<void> call_on_pool_void(Work work) {
    work();
    co_return;
}
}  // namespace detail

// Runs `work` on the blocking pool while the calling task waits; the task then goes on on its
// own executor with the result, or with the exception `work` threw.
template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
    using boost::asio::co_spawn;
    using boost::asio::use_awaitable;
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        co_await co_spawn(blocking_pool(), detail::call_on_pool_void(std::move(work)),
                          use_awaitable);
    } else {
        co_return *co_await co_spawn(blocking_pool(), detail::call_on_pool(std::move(work)),
                                     use_awaitable);
    }
}

}  // namespace vez::async
