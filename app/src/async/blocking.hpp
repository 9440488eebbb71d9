#pragma once
// The blocking pool: a few threads of their own for calls that may stall for as long as the
// storage takes (a file written and flushed to disk), so that the event loop, which serves every
// session and datagram, never waits on one of them.

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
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
}  // namespace detail

// Runs `work` on the blocking pool while the calling task waits; the task then goes on on its
// own executor with the result, or with the exception `work` threw.
//
// The pool thread hands the result back by queueing the resumption on the caller's executor and
// then keeps nothing of the caller's: the work the wait holds on the caller's context travels
// with the resumption and ends on the caller's own thread. Otherwise the pool thread would still
// be letting go of it while the caller, already resumed, may have ended its context. Queueing
// itself still touches the caller's context after the resumption is visible to it (the loop is
// woken once the queue's lock is released), so the resumption waits until the pool thread is out
// of the queueing call: a caller that ends and destroys its context right after the call finds
// no pool thread inside it. That wait is over at once unless the caller runs the resumption
// within those few instructions. The call counts as running until the resumption is queued (see
// wait_blocking_idle).
template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
    namespace asio = boost::asio;
    using Value = std::invoke_result_t<Work&>;
    // A value the awaitable can default-construct, also for results such as Result<T>.
    using Outcome = std::optional<std::conditional_t<std::is_void_v<Value>, std::monostate, Value>>;
    Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                                    void(std::exception_ptr, Outcome)>(
        [](auto handler, Work work) {
            detail::blocking_call_started();
            auto caller_work = asio::prefer(asio::get_associated_executor(handler),
                                            asio::execution::outstanding_work.tracked);
            asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work),
                                         caller_work = std::move(caller_work)]() mutable {
                std::exception_ptr failure;
                Outcome result;
                try {
                    if constexpr (std::is_void_v<Value>) {
                        work();
                        result.emplace();
                    } else {
                        result.emplace(work());
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                const auto caller =
                    asio::prefer(caller_work, asio::execution::outstanding_work.untracked);
                auto posted = std::make_shared<std::atomic<bool>>(false);
                asio::post(caller,
                           [handler = std::move(handler), failure, result = std::move(result),
                            caller_work = std::move(caller_work), posted]() mutable {
                               posted->wait(false);
                               std::move(handler)(failure, std::move(result));
                           });
                posted->store(true);
                posted->notify_one();
                detail::blocking_call_finished();
            });
        },
        asio::use_awaitable, std::move(work));
    if constexpr (!std::is_void_v<Value>) co_return std::move(*outcome);
}

}  // namespace vez::async
