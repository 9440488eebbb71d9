// The watchdog on a real runtime: silent devices are flagged offline after a little more than a
// second, an offline device keeps asking for a socket rebuild, and the counters are reported.

#include "poller/watchdog.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "poller/rx_fixture.hpp"
#include "protocol/monitoring_report.hpp"

namespace vez::network::device_poller {
namespace {

using namespace vez::test;

class WatchdogTest : public ::testing::Test {
  protected:
    void TearDown() override {
        stop->stop();
        if (task.valid()) {
            EXPECT_EQ(task.wait_for(2s), std::future_status::ready)
                << "watchdog did not end on the stop signal";
        }
        watch.reset();
        runtime.reset();
    }

    void put_device(model::Device device) {
        std::unique_lock lock(app->devices_lock);
        app->devices.emplace(device.address, std::move(device));
    }

    void start() { task = runtime->spawn(monitoring_watchdog(app, stop, rebuild_request)); }

    bool rebuild_requested_within(std::chrono::milliseconds limit) {
        using namespace boost::asio::experimental::awaitable_operators;
        auto wait = [](std::shared_ptr<async::Notify> request,
                       std::chrono::milliseconds limit) -> boost::asio::awaitable<bool> {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
            boost::system::error_code ec;
            auto outcome =
                co_await (request->wait() || timer.async_wait(boost::asio::redirect_error(
                                                 boost::asio::use_awaitable, ec)));
            co_return outcome.index() == 0;
        };
        return runtime->run(wait(rebuild_request, limit), limit + 2000ms);
    }

    std::shared_ptr<state::AppState> app = state::AppState::create();
    std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
    std::unique_ptr<EventWatch> watch = std::make_unique<EventWatch>(*app, *runtime);
    std::shared_ptr<async::StopToken> stop = std::make_shared<async::StopToken>();
    std::shared_ptr<async::Notify> rebuild_request = std::make_shared<async::Notify>();
    std::future<void> task;
};

TEST_F(WatchdogTest, SilentDeviceIsFlaggedAfterOneSecondAndReportsRun) {
    auto& counters = protocol::monitoring_counters();
    counters.loss_bursts = 1;
    counters.packets_lost = 3;

    model::Device device = discovered_converter("10.0.0.5");
    device.online = true;
    device.monitoring = model::MonitoringStatus{};
    device.last_seen = model::utc_now();
    const auto heard = Clock::now();
    put_device(std::move(device));
    start();
    // Online and heard from just now: nothing to rebuild for yet.
    EXPECT_FALSE(rebuild_requested_within(400ms));

    const auto flagged =
        watch->device_online("10.0.0.5", 3000ms, [](const model::Device& d) { return !d.online; });
    const auto age = Clock::now() - heard;
    ASSERT_TRUE(flagged);
    EXPECT_GE(age, 1000ms);
    EXPECT_LE(age, 1500ms + 400ms);  // one tick late at most, with room for a busy machine
    EXPECT_FALSE(app->get_devices().front().online);
    // The stored record is published, monitoring content and all.
    EXPECT_TRUE(flagged->monitoring.has_value());

    EXPECT_TRUE(rebuild_requested_within(1000ms));
    // The first report came about half a second after the start and cleared the counters.
    EXPECT_EQ(counters.loss_bursts.load(), 0u);
    EXPECT_EQ(counters.packets_lost.load(), 0u);

    // An offline device is not flagged again, but keeps the rebuild requests coming.
    EXPECT_TRUE(rebuild_requested_within(1000ms));
    EXPECT_FALSE(watch->next(100ms).has_value());
}

TEST_F(WatchdogTest, DiscoveredDeviceWithoutMonitoringAsksForRebuildAtOnce) {
    put_device(discovered_converter("10.0.0.6"));
    start();
    EXPECT_TRUE(rebuild_requested_within(300ms));
}

}  // namespace
}  // namespace vez::network::device_poller
