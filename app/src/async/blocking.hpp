#pragma once
// The blocking pool: a few threads of their own for calls that may stall for as long as the
// storage takes (a file written and flushed to disk), so that the event loop, which serves every
// session and datagram, never waits on one of them.

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vez::async {

// Created on first use.
boost::asio::thread_pool& blocking_pool();

// Waits until no call handed to the pool is still running or still handing its result back,
// or until `limit` has passed; false then. Whoever destroys an event loop whose tasks used the
// pool calls this first, so that no pool thread still touches the loop afterwards.
bool wait_blocking_idle(std::chrono::milliseconds limit);

namespace detail {
void blocking_call_started();
void blocking_call_finished();

// What the pool hands back: the result (in an optional, since results such as Result<T> have no
// default value) or nothing for a void call.
template <typename Work>
using blocking_value_t = std::conditional_t<std::is_void_v<std::invoke_result_t<Work&>>, bool,
                                            std::optional<std::invoke_result_t<Work&>>>;

template <typename Work>
auto call_catching(Work& work) -> std::pair<std::exception_ptr, blocking_value_t<Work>> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            return {nullptr, true};
        } else {
            return {nullptr, blocking_value_t<Work>(work())};
        }
    } catch (...) {
        return {std::current_exception(), {}};
    }
}
}  // namespace detail

// Runs `work` on the blocking pool while the calling task waits; the task then goes on on its
// own executor with the result, or with the exception `work` threw. Handing the result back is
// the pool thread's last touch of the caller's loop, and the call counts as running until then.
template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
    using Value = detail::blocking_value_t<Work>;
    auto initiate = [](auto handler, Work work) {
        detail::blocking_call_started();
        auto loop = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(blocking_pool(), [work = std::move(work), handler = std::move(handler),
                                            loop = std::move(loop)]() mutable {
            auto [error, value] = detail::call_catching(work);
            auto executor = loop.get_executor();
            boost::asio::post(executor, [handler = std::move(handler), error = error,
                                         value = std::move(value)]() mutable {
                std::move(handler)(error, std::move(value));
            });
            loop.reset();
            detail::blocking_call_finished();
        });
    };
    Value value = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                       void(std::exception_ptr, Value)>(
        initiate, boost::asio::use_awaitable, std::move(work));
    if constexpr (!std::is_void_v<std::invoke_result_t<Work&>>) co_return std::move(*value);
}

}  // namespace vez::async
