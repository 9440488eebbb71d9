/*
 * Turns a user's edit into a registry change, a CONTROL datagram and an event. A setter validates
 * or clamps its input, changes the device while holding devices_lock, and lets go of the lock
 * before it awaits a send. set_channel and set_pot_range write the channel record whether or not
 * the device was observed, while the other setters go through change_monitoring and store only
 * into an existing MONITORING record. The closing event carries the value left after clamping and
 * goes out even when the send was skipped, so success does not mean that the device received
 * anything.
 */
#include "state/edits.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "state/control_packets.hpp"
#include "state/link_gain.hpp"
#include "state/throttle.hpp"

namespace vez::state {

namespace asio = boost::asio;
using log::targets::state;

namespace {

// Bounds in 1/256 dB: 6 * 256 = 1536 and 90 * 256 = 23040. set_mref applies the first pair to
// index 2 and the second pair to indices 0 and 1.
constexpr std::int16_t MREF_RANGE_MIN = 1536;     // 6 dB
constexpr std::int16_t MREF_RANGE_MAX = 23040;    // 90 dB
constexpr std::int16_t MREF_THRESHOLD_MIN = -23040;  // -90 dB
constexpr std::int16_t MREF_THRESHOLD_MAX = 0;

std::string device_not_found(const std::string& address) {
    return fmt::format("Device '{}' not found", address);
}

std::string channel_out_of_range(std::uint64_t channel, std::size_t count) {
    return fmt::format("Channel {} out of range (device has {})", channel, count);
}

// The difference of two 16-bit gains can need 17 bits: 32767 - (-32768) = 65535, which a plain
// cast would turn into -1. Here it becomes 32767.
std::int16_t saturate16(int value) {
    return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

// The distance a channel keeps to its leader, from the values stored before the edit.
std::int16_t link_offset_for(const std::vector<model::ChannelState>& channels,
                             std::uint64_t channel, const model::ChannelState& update) {
    // The caller must have checked channel against the size, since it indexes without a test. The
    // new link is compared with the stored one, so this has to run before update.link_id is
    // written.
    const auto& stored = channels[channel];
    // A channel that names itself follows no other channel, so there is no distance to keep.
    if (update.link_id == channel) return 0;
    // The distance is measured only when the link changes; under the same leader the stored one is
    // reused.
    if (update.link_id == stored.link_id) return stored.link_offset_pdb;
    // GAIN_OFF is not usable as a level, so a channel that is off counts as sitting at its range
    // minimum. With an own gain of 5120 (20 dB) and a leader that is off with pot_min_pdb 2560 (10
    // dB), the result is 2560.
    const int own = update.pdb == GAIN_OFF ? stored.pot_min_pdb : update.pdb;
    int leader = 0;
    // A link_id beyond the channel list has no record to read, so the leader counts as 0 and the
    // distance equals the channel's own level.
    if (update.link_id < channels.size()) {
        const auto& lead = channels[update.link_id];
        leader = lead.pdb == GAIN_OFF ? lead.pot_min_pdb : lead.pdb;
    }
    return saturate16(own - leader);
}

// The pointer refers into app.devices, so the caller must hold devices_lock for as long as it uses
// it.
model::Device* find_device(AppState& app, const std::string& address) {
    const auto it = app.devices.find(address);
    return it == app.devices.end() ? nullptr : &it->second;
}

// Applies `change` to a device's MONITORING record under the registry lock. nullopt when the
// device is unknown; otherwise whether it was observed, since only then is there a record.
template <typename Change>
std::optional<bool> change_monitoring(AppState& app, const std::string& address, Change&& change) {
    std::unique_lock lock(app.devices_lock);
    model::Device* device = find_device(app, address);
    if (!device) return std::nullopt;
    // Without a record the callback is not run and nothing is stored. When it does run, the
    // exclusive lock is held, so it must not take devices_lock again.
    if (!device->monitoring) return false;
    change(*device->monitoring);
    return true;
}

}  // namespace

// A device counts as observed once one of its MONITORING reports was merged (`monitoring` is
// present): before that the registry holds only defaults for the bits an incfg word carries, so
// every setter skips its CONTROL sends for it.

asio::awaitable<Result<>> set_channel(std::shared_ptr<AppState> app, std::string address,
                                      std::uint64_t channel, model::ChannelState update) {
    model::ChannelState stored_copy;
    bool observed = false;
    bool gain_changed = false;
    {
        std::unique_lock lock(app->devices_lock);
        model::Device* device = find_device(*app, address);
        if (!device) co_return Result<>::failure(device_not_found(address));
        auto& channels = device->channels;
        if (channel >= channels.size()) {
            co_return Result<>::failure(channel_out_of_range(channel, channels.size()));
        }
        // The offset and the gain comparison both read the stored channel, so they must come
        // before the assignments: afterwards the old link and the old gain are gone.
        const std::int16_t offset = link_offset_for(channels, channel, update);
        auto& c = channels[channel];
        gain_changed = c.pdb != update.pdb;
        c.link_offset_pdb = offset;
        c.pdb = update.pdb;
        c.power = update.power;
        c.phantom = update.phantom;
        c.pad = update.pad;
        c.phase = update.phase;
        c.lfcut = update.lfcut;
        c.link_id = update.link_id;
        // Copied under the lock, so the datagrams and the event describe the same record even if
        // another edit lands while a send is awaited.
        stored_copy = c;
        observed = device->monitoring.has_value();
    }

    VEZ_DEBUG(state, "Channel state updated (UI edit)", {"address", address}, {"channel", channel},
              {"pdb", stored_copy.pdb}, {"phantom", stored_copy.phantom}, {"pad", stored_copy.pad},
              {"phase", stored_copy.phase}, {"lfcut", stored_copy.lfcut},
              {"power", stored_copy.power});

    const auto ch8 = static_cast<std::uint8_t>(channel);
    if (observed) {
        // The word is built from the merged record rather than from update, and goes out on every
        // edit of an observed device. The gain has its own datagram, which follows only if the
        // gain changed.
        co_await send_control_incfg(*app, address, ch8, incfg_word(stored_copy));
        if (gain_changed) {
            co_await send_pdb_throttled(app, address, ch8, stored_copy.pdb);
            co_await propagate_link_gain(app, address, channel, stored_copy.pdb);
        }
    } else {
        VEZ_WARN(state,
                 "Skipping CONTROL send — no MONITORING observed yet for this device. "
                 "Device-owned bits (power/bypass/link_id) would be wrong.",
                 {"address", address}, {"channel", channel});
    }

    app->events.send(event::ChannelUpdate{address, channel, stored_copy});
    co_return Result<>::success();
}

asio::awaitable<Result<>> set_pot_range(std::shared_ptr<AppState> app, std::string address,
                                        std::uint64_t channel, std::int8_t min_db,
                                        std::int8_t max_db) {
    // Clamping comes first, then the swap: a request of 70 and 10 becomes 60 and 10, and then lo =
    // 10 and hi = 60.
    std::int8_t lo = std::clamp(min_db, POT_RANGE_MIN_DB, POT_RANGE_MAX_DB);
    std::int8_t hi = std::clamp(max_db, POT_RANGE_MIN_DB, POT_RANGE_MAX_DB);
    if (hi < lo) std::swap(lo, hi);

    model::ChannelState stored_copy;
    std::optional<std::int16_t> moved;
    bool observed = false;
    {
        std::unique_lock lock(app->devices_lock);
        model::Device* device = find_device(*app, address);
        if (!device) co_return Result<>::failure(device_not_found(address));
        auto& channels = device->channels;
        if (channel >= channels.size()) {
            co_return Result<>::failure(channel_out_of_range(channel, channels.size()));
        }
        auto& c = channels[channel];
        // The product is computed as int and is at most 60 * 256 = 15360, so the cast to 16 bits
        // loses nothing.
        c.pot_min_pdb = static_cast<std::int16_t>(lo * 256);
        c.pot_max_pdb = static_cast<std::int16_t>(hi * 256);
        // A channel that is off stays off; any other gain outside the range is pulled to the
        // nearer limit. With 10..40 dB, a gain of 12800 (50 dB) moves to 10240, and moved
        // remembers this so that the gain is sent as well.
        if (c.pdb != GAIN_OFF) {
            if (c.pdb > c.pot_max_pdb) {
                moved = c.pot_max_pdb;
            } else if (c.pdb < c.pot_min_pdb) {
                moved = c.pot_min_pdb;
            }
            if (moved) c.pdb = *moved;
        }
        stored_copy = c;
        observed = device->monitoring.has_value();
    }

    VEZ_DEBUG(state, "Channel pot range updated (UI edit)", {"address", address},
              {"channel", channel}, {"min_db", lo}, {"max_db", hi},
              {"clamped_pdb",
               log::debug(moved ? fmt::format("Some({})", *moved) : std::string("None"))});

    const auto ch8 = static_cast<std::uint8_t>(channel);
    if (observed) {
        // The limits go out before the gain that was fitted to them. If the gain was already
        // inside, only the limits are sent.
        co_await send_control_pot(*app, address, ch8, lo, hi);
        if (moved) {
            co_await send_pdb_throttled(app, address, ch8, *moved);
            co_await propagate_link_gain(app, address, channel, *moved);
        }
    } else {
        VEZ_WARN(state, "Skipping CONTROL pot send — no MONITORING observed yet",
                 {"address", address}, {"channel", channel});
    }

    app->events.send(event::ChannelUpdate{address, channel, stored_copy});
    co_return Result<>::success();
}

asio::awaitable<Result<>> set_fs(std::shared_ptr<AppState> app, std::string address,
                                 std::uint8_t fs) {
    if (fs > 2) {
        co_return Result<>::failure(
            fmt::format("Invalid sample-rate code {} (expected 0=48 k, 1=96 k, 2=192 k)", fs));
    }
    const std::optional<bool> observed =
        change_monitoring(*app, address, [&](model::MonitoringStatus& m) { m.fs = fs; });
    // An empty optional means an unknown device and fails the edit; a contained false means a
    // known device without a record and only skips the send.
    if (!observed) co_return Result<>::failure(device_not_found(address));

    VEZ_DEBUG(state, "Sample rate updated (UI edit)", {"address", address}, {"fs", fs});
    if (*observed) {
        co_await send_control_fs(*app, address, fs);
    } else {
        VEZ_WARN(state, "Skipping CONTROL fs send — no MONITORING observed yet",
                 {"address", address});
    }
    app->events.send(event::FsUpdate{address, fs});
    co_return Result<>::success();
}

asio::awaitable<Result<>> set_led(std::shared_ptr<AppState> app, std::string address,
                                  std::uint8_t led) {
    // A request of 180 becomes 100 before it is stored, so registry, datagram and event agree.
    led = std::min(led, LED_MAX);
    const std::optional<bool> observed =
        change_monitoring(*app, address, [&](model::MonitoringStatus& m) { m.led = led; });
    if (!observed) co_return Result<>::failure(device_not_found(address));

    VEZ_DEBUG(state, "LED intensity updated (UI edit)", {"address", address}, {"led", led});
    if (*observed) {
        co_await send_led_throttled(app, address, led);
    } else {
        VEZ_WARN(state, "Skipping CONTROL led send — no MONITORING observed yet",
                 {"address", address});
    }
    app->events.send(event::LedUpdate{address, led});
    co_return Result<>::success();
}

asio::awaitable<Result<>> set_pot_lock(std::shared_ptr<AppState> app, std::string address,
                                       bool locked) {
    // Both values of locked are valid, so an unknown address is the only failure.
    const std::optional<bool> observed =
        change_monitoring(*app, address, [&](model::MonitoringStatus& m) { m.pot_lock = locked; });
    if (!observed) co_return Result<>::failure(device_not_found(address));

    VEZ_DEBUG(state, "Pot lock updated (UI edit)", {"address", address}, {"locked", locked});
    if (*observed) {
        co_await send_control_pot_lock(*app, address, locked);
    } else {
        VEZ_WARN(state, "Skipping CONTROL pot_lock send — no MONITORING observed yet",
                 {"address", address});
    }
    app->events.send(event::PotLockUpdate{address, locked});
    co_return Result<>::success();
}

asio::awaitable<Result<>> set_mref(std::shared_ptr<AppState> app, std::string address,
                                   std::uint8_t index, std::int16_t value) {
    if (index > 2) {
        co_return Result<>::failure(
            fmt::format("Invalid mref index {} (expected 0..{})", index, 3));
    }
    // The clamp depends on the index: 30000 becomes 23040 for the meter range but 0 for a
    // threshold. The order of the two thresholds is settled later, under the lock.
    value = index == 2 ? std::clamp(value, MREF_RANGE_MIN, MREF_RANGE_MAX)
                       : std::clamp(value, MREF_THRESHOLD_MIN, MREF_THRESHOLD_MAX);
    const std::optional<bool> observed =
        change_monitoring(*app, address, [&](model::MonitoringStatus& m) {
            // The other threshold is read and this one written under one lock, so two edits cannot
            // slip past each other. A clash moves the edited value, not its neighbour: with red at
            // -512, a yellow request of 0 becomes -513. value is captured by reference, so the
            // datagram and the event carry the adjusted number.
            auto& mref = m.mref;
            if (index == 0 && value >= mref[1]) {
                // Nothing fits below -32768 in 16 bits: -32769 would wrap to 32767, so at that
                // edge the two are left equal.
                value = mref[1] == -32768 ? mref[1] : static_cast<std::int16_t>(mref[1] - 1);
            } else if (index == 1 && value <= mref[0]) {
                // The mirror case: with yellow at -2560, a red request of -5120 becomes -2559.
                value = mref[0] == 32767 ? mref[0] : static_cast<std::int16_t>(mref[0] + 1);
            }
            mref[index] = value;
        });
    if (!observed) co_return Result<>::failure(device_not_found(address));

    VEZ_DEBUG(state, "mref updated (UI edit)", {"address", address}, {"index", index},
              {"value", value});
    if (*observed) {
        co_await send_control_mref(*app, address, index, value);
    } else {
        VEZ_WARN(state, "Skipping CONTROL mref send — no MONITORING observed yet",
                 {"address", address});
    }
    app->events.send(event::MrefUpdate{address, index, value});
    co_return Result<>::success();
}

}  // namespace vez::state
