/*
 * Moves the direct followers of a master channel to its new gain, then sends and announces each
 * move. propagate_link_gain looks the device up and lets next_linked_gain rewrite stored gains
 * while it holds the unique devices lock. Each moved channel is copied into a list, so the sends,
 * which suspend the coroutine, run from those copies after the lock is released.
 */
#include "state/link_gain.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "state/throttle.hpp"

namespace vez::state {

namespace asio = boost::asio;
using log::targets::state;

namespace {

std::string follower_list_text(std::span<const ChangedFollower> changed) {
    std::string text = "[";
    for (const auto& [channel, pdb, offset] : collect_follower_gains(changed)) {
        if (text.size() > 1) text += ", ";
        text += fmt::format("({}, {}, {})", channel, pdb, offset);
    }
    text += ']';
    return text;
}

}  // namespace

FollowerWalk::FollowerWalk(std::span<const model::ChannelState> channels, std::size_t master) {
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // Indices are kept, not pointers, so next_linked_gain has to check them against the span
        // it is given.
        if (i != master && channels[i].link_id == master) followers_.push_back(i);
    }
}

std::int16_t linked_gain(const model::ChannelState& follower, std::int16_t master_pdb) {
    if (master_pdb == GAIN_OFF) return GAIN_OFF;
    // The sum is formed in int so that it cannot wrap: master 32000 with offset 1000 gives 33000,
    // held at 32767 before the follower's own range applies.
    const int sum = std::clamp(int{master_pdb} + int{follower.link_offset_pdb}, -32768, 32767);
    // std::clamp needs its lower bound first, so the two ends are sorted here.
    const int lo = std::min(follower.pot_min_pdb, follower.pot_max_pdb);
    const int hi = std::max(follower.pot_min_pdb, follower.pot_max_pdb);
    return static_cast<std::int16_t>(std::clamp(sum, lo, hi));
}

std::optional<ChangedFollower> next_linked_gain(FollowerWalk& walk,
                                                std::span<model::ChannelState> channels,
                                                std::int16_t master_pdb) {
    while (walk.position_ < walk.followers_.size()) {
        // The position advances before any test, so a skipped follower is not looked at again.
        const std::size_t index = walk.followers_[walk.position_++];
        if (index >= channels.size()) continue;
        auto& follower = channels[index];
        const std::int16_t gain = linked_gain(follower, master_pdb);
        // A follower pinned at its limit causes no traffic: with offset 50 and a range top of 120,
        // masters 100 and 110 both give 120.
        if (gain == follower.pdb) continue;
        follower.pdb = gain;
        return ChangedFollower{index, follower};
    }
    return std::nullopt;
}

std::vector<std::tuple<std::size_t, std::int16_t, std::int16_t>> collect_follower_gains(
    std::span<const ChangedFollower> changed) {
    std::vector<std::tuple<std::size_t, std::int16_t, std::int16_t>> out;
    out.reserve(changed.size());
    for (const auto& f : changed) out.emplace_back(f.channel, f.state.pdb, f.state.link_offset_pdb);
    return out;
}

asio::awaitable<void> propagate_link_gain(std::shared_ptr<AppState> app, std::string address,
                                          std::uint64_t master, std::int16_t master_pdb) {
    std::vector<ChangedFollower> changed;
    {
        std::unique_lock lock(app->devices_lock);
        const auto it = app->devices.find(address);
        if (it == app->devices.end()) co_return;
        auto& channels = it->second.channels;
        FollowerWalk walk(channels, master);
        while (auto follower = next_linked_gain(walk, channels, master_pdb)) {
            changed.push_back(std::move(*follower));
        }
    }
    if (changed.empty()) co_return;

    VEZ_DEBUG(state, "Propagating gain to LNK followers (DCA: master + offset, clamped)",
              {"address", address}, {"master", master},
              {"followers", log::debug(follower_list_text(changed))}, {"master_pdb", master_pdb});

    for (auto& follower : changed) {
        // Awaited one by one, so sends and events keep ascending channel order, and each event
        // follows its own send attempt.
        co_await send_pdb_throttled(app, address, static_cast<std::uint8_t>(follower.channel),
                                    follower.state.pdb);
        app->events.send(event::ChannelUpdate{address, follower.channel, std::move(follower.state)});
    }
}

}  // namespace vez::state
