/*
 * Ticks every 500 ms until stopped, marking silent devices as not broadcasting and requesting a
 * socket rebuild while any device is offline. Every second tick also drains the shared MONITORING
 * counters into the log. The requests are not throttled here; the supervisor's cooldown does that.
 */
#include "poller/watchdog.hpp"

#include <cstdint>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "protocol/monitoring_report.hpp"
#include "state/registry.hpp"

namespace vez::network::device_poller {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> check_silence(std::shared_ptr<state::AppState> state) {
    const std::vector<model::Device> devices = state->get_devices();
    const model::UtcTime now = model::utc_now();
    bool any_offline = false;
    for (const model::Device& device : devices) {
        // Already flagged devices are not flagged again, but they still count, so the request
        // repeats on each tick until they are back online.
        if (!device.online) {
            any_offline = true;
            continue;
        }
        const auto age = now - device.last_seen;
        // The limit is strict: an age of exactly 1 s still passes.
        if (age > SILENCE_LIMIT) {
            const std::int64_t age_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
            VEZ_DEBUG(log::targets::device_poller,
                      "MONITORING silent — flagging device as not broadcasting",
                      {"address", device.address},
                      {"device_name", log::debug(log::debug_optional(
                                          device.device_name ? &*device.device_name : nullptr))},
                      {"age_ms", age_ms});
            // devices is a copy, so the change has to go through the state, keyed by address.
            co_await state::set_broadcasting(state, device.address, false);
            any_offline = true;
        }
    }
    co_return any_offline;
}

asio::awaitable<void> monitoring_watchdog(std::shared_ptr<state::AppState> state,
                                          std::shared_ptr<async::StopToken> stop,
                                          std::shared_ptr<async::Notify> rebuild_request) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Deadlines advance by whole ticks from the start, so ticks missed while busy fire at once
    // until the schedule has caught up.
    auto next_tick = std::chrono::steady_clock::now();
    std::uint32_t ticks = 0;

    while (!stop->stopped()) {
        // The first deadline is the start time itself, so the first check runs without a delay.
        timer.expires_at(next_tick);
        boost::system::error_code ec;
        auto outcome = co_await (stop->wait() ||
                                 timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
        // Index 0 means the stop side won. The second test catches a stop given while the timer
        // was completing.
        if (outcome.index() == 0 || stop->stopped()) break;
        next_tick += WATCHDOG_TICK;

        // Ticks 1, 3, 5 and so on report, so the first report comes about 0.5 s after the start
        // and the rest 1 s apart.
        if (ticks % 2 == 1) protocol::report_monitoring_window();
        ++ticks;

        if (co_await check_silence(state)) rebuild_request->notify();
    }
}

}  // namespace vez::network::device_poller
