#pragma once
// One-shot stop signal. Copies share one state, so the owner keeps one copy and hands others to
// the tasks it may stop. stop() wakes every waiter; later waits complete at once; stopping again
// does nothing. wait() honours asio per-operation cancellation.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/detail/wait_queue.hpp"

namespace vez::async {

class StopToken {
public:
    void stop() {
        detail::PendingWaits waits;
        {
            std::lock_guard lock(shared_->core.mutex);
            if (shared_->stopped.exchange(true)) return;
            waits = shared_->core.take_all();
        }
        detail::complete_all(std::move(waits));
    }

    bool stopped() const { return shared_->stopped.load(); }

    boost::asio::awaitable<void> wait() const {
        Shared* shared = shared_.get();
        co_await detail::async_wait(
            std::shared_ptr<detail::WaitCore>(shared_, &shared_->core),
            [shared] { return shared->stopped.load(); }, boost::asio::use_awaitable);
    }

private:
    struct Shared {
        detail::WaitCore core;
        std::atomic<bool> stopped{false};  // written under core.mutex, read anywhere
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vez::async
