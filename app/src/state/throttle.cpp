/*
 * Limits how often a control value leaves for one key by deciding, per value, whether to send it
 * now, replace a waiting one or start a delayed send. Both public functions ask decide, which
 * reads and updates the key's entry in the shared map under its mutex, and then act on the verdict
 * with the mutex released. A delayed send sleeps in its own coroutine and then calls take_pending,
 * so it transmits whatever is newest at that moment rather than the value that started it.
 */
#include "state/throttle.hpp"

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/spawn.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "state/control_packets.hpp"

namespace vez::state {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using log::targets::state;

namespace {

// Coalesced means that a trailing task already waits and will pick the value up; Schedule means
// that the caller must start that task.
enum class Decision { SendNow, Coalesced, Schedule };

// The delay is meaningful only with Schedule and stays zero otherwise.
struct Verdict {
    Decision decision;
    Clock::duration delay{};
};

template <typename V>
SendThrottle<V> fresh_entry(Clock::time_point now) {
    SendThrottle<V> entry;
    // Back-dated so that the first value for a key always leaves at once.
    entry.last_sent = now.time_since_epoch() < CONTROL_THROTTLE_INTERVAL
                          ? now
                          : now - CONTROL_THROTTLE_INTERVAL;
    return entry;
}

// The decision for one value, made under the map's lock.
template <typename Map, typename Key, typename V>
Verdict decide(std::mutex& lock, Map& map, Key&& key, V value) {
    // Held only inside this plain function, so no coroutine suspends while owning the mutex.
    std::lock_guard guard(lock);
    const auto now = Clock::now();
    auto it = map.find(key);
    if (it == map.end()) {
        it = map.emplace(std::forward<Key>(key), fresh_entry<V>(now)).first;
    }
    auto& entry = it->second;
    // Guards against a last_sent that is not in the past, which counts as no time elapsed.
    const auto elapsed = now > entry.last_sent ? now - entry.last_sent : Clock::duration::zero();
    if (elapsed >= CONTROL_THROTTLE_INTERVAL) {
        entry.last_sent = now;
        // The value going out now is newer than any waiting one, so the old one is dropped;
        // otherwise a late trailing task would send it afterwards and undo this value.
        entry.pending.reset();
        entry.trailing_scheduled = false;
        return {Decision::SendNow};
    }
    // Stored before the flag is tested, so a coalesced value still replaces the waiting one. After
    // a send at 0 ms, a value at 20 ms schedules a task with delay 30; one at 35 ms only
    // overwrites it, and the task sends that one at about 50 ms.
    entry.pending = value;
    if (entry.trailing_scheduled) return {Decision::Coalesced};
    entry.trailing_scheduled = true;
    return {Decision::Schedule, CONTROL_THROTTLE_INTERVAL - elapsed};
}

// Clears the flag and takes whatever is pending when the trailing task wakes.
template <typename Map, typename Key>
auto take_pending(std::mutex& lock, Map& map, const Key& key)
    -> decltype(map.begin()->second.pending) {
    std::lock_guard guard(lock);
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    auto& entry = it->second;
    entry.trailing_scheduled = false;
    auto value = std::exchange(entry.pending, std::nullopt);
    // The interval restarts from this flush, but only if something is really sent.
    if (value) entry.last_sent = Clock::now();
    return value;
}

asio::awaitable<void> sleep_for(Clock::duration delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

// The parameters are owned copies because this coroutine is detached and outlives the call that
// started it.
asio::awaitable<void> pdb_trailing_flush(std::shared_ptr<AppState> app, std::string address,
                                         std::uint8_t channel, Clock::duration delay) {
    co_await sleep_for(delay);
    const auto value = take_pending(app->pdb_throttle_lock, app->pdb_throttle,
                                    PdbThrottleKey{address, channel});
    // Nothing is pending if a direct send overtook this task while it slept.
    if (value) co_await send_control_pdb(*app, address, channel, *value);
}

asio::awaitable<void> delayed_led_send(std::shared_ptr<AppState> app, std::string address,
                                       Clock::duration delay) {
    co_await sleep_for(delay);
    const auto value = take_pending(app->led_throttle_lock, app->led_throttle, address);
    if (value) co_await send_control_led(*app, address, *value);
}

}  // namespace

// `address` is only a view and is still used across the awaited send, so the caller must keep its
// text alive until this completes.
asio::awaitable<void> send_pdb_throttled(std::shared_ptr<AppState> app, std::string_view address,
                                         std::uint8_t channel, std::int16_t pdb) {
    const auto verdict = decide(app->pdb_throttle_lock, app->pdb_throttle,
                                PdbThrottleKey{std::string(address), channel}, pdb);
    switch (verdict.decision) {
        case Decision::SendNow:
            co_await send_control_pdb(*app, address, channel, pdb);
            break;
        case Decision::Coalesced:
            VEZ_TRACE(state, "TX: CONTROL pdb coalesced (trailing flush already pending)",
                      {"address", address}, {"channel", channel}, {"pdb", pdb});
            break;
        case Decision::Schedule:
            // The value itself is not passed on; it waits in the throttle entry, where later
            // values can replace it.
            async::spawn(co_await asio::this_coro::executor,
                           pdb_trailing_flush(app, std::string(address), channel, verdict.delay));
            break;
    }
}

asio::awaitable<void> send_led_throttled(std::shared_ptr<AppState> app, std::string_view address,
                                         std::uint8_t led) {
    const auto verdict =
        decide(app->led_throttle_lock, app->led_throttle, std::string(address), led);
    switch (verdict.decision) {
        case Decision::SendNow:
            co_await send_control_led(*app, address, led);
            break;
        case Decision::Coalesced:
            VEZ_TRACE(state, "TX: CONTROL led coalesced (trailing flush already pending)",
                      {"address", address}, {"led", led});
            break;
        case Decision::Schedule:
            // The view is copied into a string here, as the detached task may run after the
            // caller's text is gone.
            async::spawn(co_await asio::this_coro::executor,
                           delayed_led_send(app, std::string(address), verdict.delay));
            break;
    }
}

}  // namespace vez::state
