#pragma once
// A mutual-exclusion lock for coroutines: a waiting task suspends instead of blocking its thread,
// and the lock may be held across co_await. Waiters get the lock in arrival order.

#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vez::state {

class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex& mutex) : mutex_(&mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (mutex_) mutex_->unlock();
        }

    private:
        AsyncMutex* mutex_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Suspends until the lock is ours; the guard releases it.
    boost::asio::awaitable<Guard> lock() {
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
            [this](auto handler) {
                auto executor = boost::asio::get_associated_executor(handler);
                enqueue(Waiter{std::move(executor), std::move(handler)});
            },
            boost::asio::use_awaitable);
        co_return Guard(*this);
    }

private:
    struct Waiter {
        boost::asio::any_io_executor executor;
        boost::asio::any_completion_handler<void()> resume;
    };

    void enqueue(Waiter waiter) {
        std::unique_lock guard(state_lock_);
        if (locked_) {
            waiters_.push_back(std::move(waiter));
            return;
        }
        locked_ = true;
        guard.unlock();
        resume(std::move(waiter));
    }

    void unlock() {
        std::unique_lock guard(state_lock_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        // Ownership passes straight to the next waiter; the lock never looks free in between.
        Waiter next = std::move(waiters_.front());
        waiters_.pop_front();
        guard.unlock();
        resume(std::move(next));
    }

    // Never resumes inline: the waiter continues on its own executor.
    static void resume(Waiter waiter) {
        boost::asio::post(waiter.executor,
                          [resume = std::move(waiter.resume)]() mutable { std::move(resume)(); });
    }

    std::mutex state_lock_;
    bool locked_ = false;
    std::deque<Waiter> waiters_;
};

}  // namespace vez::state
