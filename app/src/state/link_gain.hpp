#pragma once
// Linked gains: a channel whose link_id names another channel of the device follows that channel's
// gain at its own distance (link_offset_pdb), clamped into its own pot range, like a group fader.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model/records.hpp"
#include "state/app_state.hpp"

namespace vez::state {

inline constexpr std::int16_t GAIN_OFF = -32768;

// A follower whose gain moved, with its whole channel as it was right after the move.
struct ChangedFollower {
    std::size_t channel = 0;
    model::ChannelState state;
};

// Walks the direct followers of one master (ascending channel order, the master itself never
// included). Channels that follow a follower are not moved.
class FollowerWalk {
public:
    FollowerWalk(std::span<const model::ChannelState> channels, std::size_t master);

private:
    friend std::optional<ChangedFollower> next_linked_gain(FollowerWalk&,
                                                           std::span<model::ChannelState>,
                                                           std::int16_t);
    std::vector<std::size_t> followers_;
    std::size_t position_ = 0;
};

// The gain a follower takes for a master gain: off follows off; otherwise master + offset,
// saturated to 16 bits, then clamped into the follower's range (whichever order it is stored in).
std::int16_t linked_gain(const model::ChannelState& follower, std::int16_t master_pdb);

// Moves the next follower whose gain changes, stores its new gain in `channels` and yields it;
// nothing once the followers are exhausted. `channels` must be the list the walk was made from.
std::optional<ChangedFollower> next_linked_gain(FollowerWalk& walk,
                                                std::span<model::ChannelState> channels,
                                                std::int16_t master_pdb);

// (channel, new pdb, link_offset_pdb) per changed follower, in order, for the log.
std::vector<std::tuple<std::size_t, std::int16_t, std::int16_t>> collect_follower_gains(
    std::span<const ChangedFollower> changed);

// Moves, sends (throttled) and publishes every direct follower of `master` on the device at
// `address`. A device that is no longer registered ends it silently.
boost::asio::awaitable<void> propagate_link_gain(std::shared_ptr<AppState> state,
                                                 std::string address, std::uint64_t master,
                                                 std::int16_t master_pdb);

}  // namespace vez::state
