// The coroutine lock behind serialised interface selections.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "control_fixture.hpp"
#include "state/async_mutex.hpp"

namespace vez::test {
namespace {

namespace asio = boost::asio;

// One task takes the lock and parks on it, five more queue behind it, and after the release the
// counters show whether two were ever inside together.
TEST(AsyncMutex, HoldersNeverOverlapAcrossSuspensions) {
    Runtime runtime;
    state::AsyncMutex mutex;
    std::mutex log_lock;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};

    auto holder = [&](int id) -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        // fetch_add returns the count before the increment, so anything but 0 means another holder
        // has not yet reached its fetch_sub.
        if (inside.fetch_add(1) != 0) ++overlaps;
        {
            // The test thread reads order while holders may be appending, so both sides take
            // log_lock.
            std::lock_guard l(log_lock);
            order.push_back(id);
        }
        // Suspends with the guard held, which gives the other holders time to enter if the lock
        // did not span suspensions.
        asio::steady_timer timer(co_await asio::this_coro::executor, 2ms);
        co_await timer.async_wait(asio::use_awaitable);
        // Runs before the guard is destroyed at the end of the coroutine, so the next holder finds
        // the count at 0.
        inside.fetch_sub(1);
    };

    std::vector<std::future<void>> done;
    std::atomic<bool> acquired{false};
    std::atomic<bool> release{false};
    // Holds the lock until every other task is waiting for it.
    auto first = [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        // Needs no log_lock: the holders are spawned only after the test thread has seen acquired,
        // which is set after this write.
        order.push_back(0);
        acquired = true;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!release) {
            timer.expires_after(1ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
    };
    done.push_back(asio::co_spawn(runtime.executor(), first(), asio::use_future));
    const auto deadline = Clock::now() + 5s;
    while (!acquired && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(acquired);
    for (int id = 1; id <= 5; ++id) {
        done.push_back(asio::co_spawn(runtime.executor(), holder(id), asio::use_future));
    }
    std::this_thread::sleep_for(20ms);
    {
        std::lock_guard l(log_lock);
        EXPECT_EQ(order.size(), 1u) << "nobody gets the lock while it is held";
    }
    release = true;
    for (auto& d : done) ASSERT_EQ(d.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order.front(), 0);
    auto guard = runtime.run(mutex.lock());  // free again once every holder is done
    (void)guard;
}

}  // namespace
}  // namespace vez::test
