/*
 * Spawns a coroutine and carries its ending to the owner through a channel that holds one message.
 * The completion handler sends, join() receives, and the two may come in either order. An
 * exception travels as a pointer and becomes text only in join().
 */
#pragma once
// A task spawned on the runtime that its owner can wait for once, learning how it ended.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vez::async {

template <typename T>
class TaskHandle {
public:
    // The task's result, or the text of the failure that ended it.
    struct Outcome {
        // Set exactly when the task returned normally; `failure` alone cannot tell, since an
        // exception's text may be empty.
        std::optional<T> value;
        std::string failure;
    };

    // `cancel` lets the owner cancel whatever the task is waiting for.
    TaskHandle(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task,
               boost::asio::cancellation_slot cancel = {})
        : done_(std::make_shared<Channel>(executor, 1)) {
        boost::asio::co_spawn(
            executor, std::move(task),
            boost::asio::bind_cancellation_slot(
                cancel, [done = done_](std::exception_ptr failure, T value) {
                    // The channel has room for one message and this is the only send, so it needs
                    // no receiver yet. The captured pointer keeps the channel alive if the handle
                    // is destroyed before the task ends.
                    done->try_send(boost::system::error_code{}, failure, std::move(value));
                }));
    }

    boost::asio::awaitable<Outcome> join() {
        // Takes the only message out of the channel, so join() may be awaited just once.
        // use_awaitable drops the leading error_code, which leaves the pair unpacked here.
        auto [failure, value] = co_await done_->async_receive(boost::asio::use_awaitable);
        if (!failure) co_return Outcome{std::move(value), {}};
        co_return Outcome{std::nullopt, describe(failure)};
    }

private:
    using Channel = boost::asio::experimental::concurrent_channel<void(
        boost::system::error_code, std::exception_ptr, T)>;

    static std::string describe(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown failure";
        }
    }

    std::shared_ptr<Channel> done_;
};

// Tasks without a result.
template <>
class TaskHandle<void> {
public:
    TaskHandle(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task)
        : done_(std::make_shared<Channel>(executor, 1)) {
        // With no value to carry, the message is the exception pointer alone, so join() receives
        // it directly instead of as a tuple.
        boost::asio::co_spawn(executor, std::move(task), [done = done_](std::exception_ptr failure) {
            done->try_send(boost::system::error_code{}, failure);
        });
    }

    // Empty when the task returned normally, else the failure's text.
    boost::asio::awaitable<std::optional<std::string>> join() {
        std::exception_ptr failure = co_await done_->async_receive(boost::asio::use_awaitable);
        if (!failure) co_return std::nullopt;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            co_return std::string(e.what());
        } catch (...) {
            co_return std::string("unknown failure");
        }
    }

private:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                       std::exception_ptr)>;
    std::shared_ptr<Channel> done_;
};

}  // namespace vez::async
