// Linked gains: the follower rule, the walk over the followers and the full propagation with its
// datagrams and events.

#include "control_fixture.hpp"
#include "log/capture.hpp"
#include "state/link_gain.hpp"

namespace vez::test {
namespace {

using model::ChannelState;

// Builds a channel with the four fields the gain rule needs; link_id is left for the caller to
// set.
ChannelState follower(std::int16_t offset, std::int16_t lo, std::int16_t hi, std::int16_t pdb = 0) {
    ChannelState c;
    c.link_offset_pdb = offset;
    c.pot_min_pdb = lo;
    c.pot_max_pdb = hi;
    c.pdb = pdb;
    return c;
}

// The sum is limited to the int16 range before the clamp. For "saturates then clamps", 32000 +
// 2000 = 34000 becomes 32767 and then 32000; a wrapped sum would be negative. A master at -32768
// passes straight through, although the range 0 to 15360 would otherwise raise it to 0. Range ends
// given in the wrong order are swapped, so 0 and -3072 still limit 1000 to 0 and -4000 to -3072.
TEST(LinkedGain, MasterPlusOffsetSaturatedThenClampedIntoTheFollowersRange) {
    struct Case {
        const char* what;
        ChannelState follower;
        std::int16_t master;
        std::int16_t expected;
    };
    const Case cases[] = {
        {"plain", follower(256, -3072, 0), -1536, -1280},
        {"clamped below", follower(0, -3072, 0), -5000, -3072},
        {"off follows off, out of range", follower(0, 0, 15360), -32768, -32768},
        {"saturates then clamps", follower(2000, -32768, 32000), 32000, 32000},
        {"saturates at the top", follower(2000, -32768, 32767), 32000, 32767},
        {"unordered range", follower(0, 0, -3072), 1000, 0},
        {"unordered range below", follower(0, 0, -3072), -4000, -3072},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(state::linked_gain(c.follower, c.master), c.expected) << c.what;
    }
}

TEST(LinkedGain, WalkMovesOnlyDirectFollowersWhoseGainChanges) {
    std::vector<ChannelState> channels(5, follower(0, -6000, 6000));
    // A channel whose link_id is its own index has no master, so at first nothing is linked.
    for (std::uint8_t i = 0; i < 5; ++i) channels[i].link_id = i;
    channels[1].link_id = 0;  // follows 0
    channels[2].link_id = 1;  // follows a follower: not moved
    channels[3].link_id = 0;
    channels[3].pdb = -1000;  // already where it would go
    channels[4].link_id = 0;
    channels[4].link_offset_pdb = -200;

    // The walk keeps its position between calls. Each call updates the next follower in channels
    // and returns it, and an empty result ends the loop.
    state::FollowerWalk walk(channels, 0);
    std::vector<state::ChangedFollower> changed;
    while (auto f = state::next_linked_gain(walk, channels, -1000)) changed.push_back(*f);

    // Channel 3 is left out because -1000 + 0 equals the gain it already has; reporting it would
    // cause a needless datagram.
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].channel, 1u);
    EXPECT_EQ(changed[1].channel, 4u);
    EXPECT_EQ(changed[1].state, channels[4]);
    EXPECT_EQ(channels[1].pdb, -1000);
    EXPECT_EQ(channels[2].pdb, 0);
    EXPECT_EQ(channels[4].pdb, -1200);
    EXPECT_EQ(channels[0].pdb, 0) << "the master itself is never touched";
    using Triple = std::tuple<std::size_t, std::int16_t, std::int16_t>;
    // Each triple is channel, new gain and offset. For channel 4 that is -1000 - 200 = -1200.
    EXPECT_EQ(state::collect_follower_gains(changed),
              (std::vector<Triple>{{1, -1000, 0}, {4, -1200, -200}}));
}

class PropagateTest : public StateTest {};

// Follows one moved follower through each effect in turn: log line, datagram, event and stored
// gain.
TEST_F(PropagateTest, MovedFollowerIsStoredSentAndPublished) {
    CaptureSocket device("127.0.0.51");
    set_interface_ip(*app, "127.0.0.1");
    auto d = reported_converter("127.0.0.51");
    d.channels[0].pdb = -1536;
    // The expected gain is -1536 + 256 = -1280, which lies inside -3072 to 0 and so is not
    // clamped.
    d.channels[1] = follower(256, -3072, 0);
    d.channels[1].link_id = 0;
    d.channels[2].link_id = 2;  // linked to itself: never a follower
    // The device is put straight into the registry, so no upsert has sent or published anything
    // before the call under test.
    app->devices.emplace(d.address, d);
    EventRecorder events(*app);
    log::Capture capture;

    run(state::propagate_link_gain(app, "127.0.0.51", 0, -1536));
    const auto line =
        capture.find("Propagating gain to LNK followers (DCA: master + offset, clamped)");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].field("followers"), "[(1, -1280, 256)]");
    EXPECT_EQ(line[0].field("master"), "0");
    EXPECT_EQ(line[0].field("master_pdb"), "-1536");
    // Emptied so that the last check sees only lines logged by the two later calls.
    capture.clear();

    const auto sent = device.drain(1);
    ASSERT_EQ(sent.size(), 1u);
    // The third byte is the follower's channel, 1. The last two are its gain with the high byte
    // first: -1280 is 0xFB00 in two's complement.
    EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0x02, 0x02, 0x01, 0xFB, 0x00}));
    const auto published = events.take();
    // Only the follower is published; propagation sends no event for the master.
    ASSERT_EQ(published.size(), 1u);
    const auto& update = std::get<state::event::ChannelUpdate>(published[0]);
    EXPECT_EQ(update.channel, 1u);
    EXPECT_EQ(update.state.pdb, -1280);
    EXPECT_EQ(app->devices.at("127.0.0.51").channels[1].pdb, -1280);

    // Nothing moves the second time, and an unknown device is ignored.
    run(state::propagate_link_gain(app, "127.0.0.51", 0, -1536));
    run(state::propagate_link_gain(app, "127.0.0.59", 0, -1536));
    EXPECT_TRUE(events.take().empty());
    EXPECT_TRUE(device.drain().empty());
    EXPECT_TRUE(
        capture.find("Propagating gain to LNK followers (DCA: master + offset, clamped)").empty());
}

}  // namespace
}  // namespace vez::test
