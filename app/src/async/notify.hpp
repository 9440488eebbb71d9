#pragma once
// Single-permit notification: notify() wakes one waiting task, or, when nobody waits, leaves one
// permit that the next wait() takes at once. Permits do not add up: three notify() calls while
// nobody waits give one wake-up. wait() honours asio per-operation cancellation.

#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/detail/wait_queue.hpp"

namespace vez::async {

class Notify {
public:
    Notify() = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    void notify() {
        std::shared_ptr<detail::PendingWait> woken;
        {
            std::lock_guard lock(shared_->core.mutex);
            woken = shared_->core.take_first();
            if (!woken) shared_->permit = true;
        }
        if (woken) woken->complete({});
    }

    boost::asio::awaitable<void> wait() {
        Shared* shared = shared_.get();
        co_await detail::async_wait(
            std::shared_ptr<detail::WaitCore>(shared_, &shared_->core),
            [shared] { return std::exchange(shared->permit, false); },
            boost::asio::use_awaitable);
    }

private:
    struct Shared {
        detail::WaitCore core;
        bool permit = false;  // guarded by core.mutex
    };
    // Shared so that a cancellation arriving after the Notify is gone finds nothing to touch.
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vez::async
