// Client edits: their error texts, their clamps, what reaches the device and in which order.

#include "control_fixture.hpp"
#include "log/capture.hpp"
#include "state/edits.hpp"

namespace vez::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using state::event::ChannelUpdate;

// Gives each test a capture socket at the address of the edited device, and an interface address
// without which the sends would be dropped.
class EditsTest : public StateTest {
protected:
    static constexpr const char* kDevice = "127.0.0.71";

    void SetUp() override {
        // Has to come first: it enters the private network namespace, and a socket belongs to the
        // namespace in which it was created.
        StateTest::SetUp();
        set_interface_ip(*app, "127.0.0.1");
        device = std::make_unique<CaptureSocket>(kDevice);
    }
    // emplace leaves an existing entry as it is, so tests that reuse an address clear the registry
    // before adding again.
    void add(model::Device d) { app->devices.emplace(d.address, std::move(d)); }
    // Refers to the live registry entry, not a copy, and throws when the device is absent. Reading
    // it needs no waiting, since run() returns only once the edit is done.
    model::Device& stored() { return app->devices.at(kDevice); }

    std::unique_ptr<CaptureSocket> device;
};

TEST_F(EditsTest, ErrorsChangeNothingAndPublishNothing) {
    const auto original = reported_converter(kDevice);
    add(original);
    auto mixer = discovered_converter("127.0.0.72", "DU-1");
    // A device without channels, for which even channel 0 is out of range.
    mixer.channels.clear();
    add(mixer);
    const auto before = app->get_devices();
    EventRecorder events(*app);

    struct Case {
        const char* what;
        Result<> result;
        std::string error;
    };
    const std::string unknown = "10.0.0.9";
    // The edits run while this table is built; the loop below only compares their results.
    // Sample-rate code 3 and meter index 5 are sent to an unknown device and still report the bad
    // value, which shows that these arguments are checked before the lookup.
    const Case cases[] = {
        {"channel", run(state::set_channel(app, unknown, 0, {})), "Device '10.0.0.9' not found"},
        {"range", run(state::set_pot_range(app, unknown, 0, 0, 10)),
         "Device '10.0.0.9' not found"},
        {"fs", run(state::set_fs(app, unknown, 1)), "Device '10.0.0.9' not found"},
        {"led", run(state::set_led(app, unknown, 1)), "Device '10.0.0.9' not found"},
        {"lock", run(state::set_pot_lock(app, unknown, true)), "Device '10.0.0.9' not found"},
        {"mref", run(state::set_mref(app, unknown, 0, -10)), "Device '10.0.0.9' not found"},
        {"channel 9", run(state::set_channel(app, kDevice, 9, {})),
         "Channel 9 out of range (device has 8)"},
        {"range channel 8", run(state::set_pot_range(app, kDevice, 8, 0, 10)),
         "Channel 8 out of range (device has 8)"},
        {"no channels", run(state::set_channel(app, "127.0.0.72", 0, {})),
         "Channel 0 out of range (device has 0)"},
        {"fs 3 before lookup", run(state::set_fs(app, unknown, 3)),
         "Invalid sample-rate code 3 (expected 0=48 k, 1=96 k, 2=192 k)"},
        {"mref 3", run(state::set_mref(app, kDevice, 3, 0)), "Invalid mref index 3 (expected 0..3)"},
        {"mref 5", run(state::set_mref(app, unknown, 5, 0)), "Invalid mref index 5 (expected 0..3)"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.ok()) << c.what;
        EXPECT_EQ(c.result.error(), c.error) << c.what;
    }
    EXPECT_TRUE(events.take().empty());
    EXPECT_TRUE(device->drain().empty());
    EXPECT_EQ(app->get_devices().size(), before.size());
    EXPECT_EQ(stored(), original) << "registry untouched";
}

TEST_F(EditsTest, DeviceWithoutMonitoringGetsTheEditsButNoDatagram) {
    auto d = discovered_converter(kDevice);
    // Makes channel 1 a follower of channel 0, so a gain passed on by the first edit would show up
    // there.
    d.channels[1].link_id = 0;
    add(d);
    EventRecorder events(*app);
    log::Capture capture;

    model::ChannelState edit;
    edit.power = true;
    edit.pdb = -1536;
    // Channel 0 with link 0 names itself, which means that it is not linked.
    edit.link_id = 0;
    EXPECT_TRUE(run(state::set_channel(app, kDevice, 0, edit)).ok());
    EXPECT_TRUE(run(state::set_pot_range(app, kDevice, 2, 0, 40)).ok());
    EXPECT_TRUE(run(state::set_fs(app, kDevice, 2)).ok());
    EXPECT_TRUE(run(state::set_led(app, kDevice, 50)).ok());
    EXPECT_TRUE(run(state::set_pot_lock(app, kDevice, true)).ok());
    EXPECT_TRUE(run(state::set_mref(app, kDevice, 0, -100)).ok());

    EXPECT_TRUE(device->drain().empty());
    const auto published = events.take();
    // One event for each edit, even though fs, LED, pot lock and meter references have no
    // monitoring record to be stored in.
    ASSERT_EQ(published.size(), 6u);
    EXPECT_EQ(std::get<ChannelUpdate>(published[0]).channel, 0u);
    EXPECT_EQ(std::get<state::event::FsUpdate>(published[2]).fs, 2);
    EXPECT_EQ(std::get<state::event::MrefUpdate>(published[5]).value, -100);
    EXPECT_TRUE(stored().channels[0].power);
    EXPECT_EQ(stored().channels[0].pdb, -1536);
    EXPECT_EQ(stored().channels[1].pdb, 0) << "followers keep their gains";
    // The edits must not create a monitoring record, because its presence is what allows datagrams
    // to be sent.
    EXPECT_FALSE(stored().monitoring);
    for (const char* skipped :
         {"Skipping CONTROL send — no MONITORING observed yet for this device. Device-owned bits "
          "(power/bypass/link_id) would be wrong.",
          "Skipping CONTROL pot send — no MONITORING observed yet",
          "Skipping CONTROL fs send — no MONITORING observed yet",
          "Skipping CONTROL led send — no MONITORING observed yet",
          "Skipping CONTROL pot_lock send — no MONITORING observed yet",
          "Skipping CONTROL mref send — no MONITORING observed yet"}) {
        const auto lines = capture.find(skipped);
        ASSERT_EQ(lines.size(), 1u) << skipped;
        EXPECT_EQ(lines[0].level, log::Level::Warn);
        EXPECT_EQ(lines[0].field("address"), "\"127.0.0.71\"");
    }
    EXPECT_EQ(capture.find("Channel state updated (UI edit)").size(), 1u);
}

// Traces one gain edit through datagrams and events. Channel 3 follows channel 0 with an offset of
// -256, so a gain of 2560 (0x0A00) moves it to 2304 (0x0900).
TEST_F(EditsTest, GainEditSendsIncfgThenGainThenMovesFollowersBeforeItsOwnUpdate) {
    auto d = reported_converter(kDevice);
    d.channels[0].bypass = true;  // device-owned: kept and sent back as the device has it
    d.channels[3].link_id = 0;
    d.channels[3].link_offset_pdb = -256;
    add(d);
    EventRecorder events(*app);

    model::ChannelState edit;
    edit.power = true;
    edit.phantom = true;
    edit.lfcut = 3;
    edit.pdb = 2560;
    // The next three values must not be taken over: the stored bypass, overload and range are
    // expected to survive the edit.
    edit.bypass = false;
    edit.overload = true;
    edit.pot_max_pdb = 1;
    EXPECT_TRUE(run(state::set_channel(app, kDevice, 0, edit)).ok());

    const auto sent = device->drain(3);
    ASSERT_EQ(sent.size(), 3u);
    // 0xB3 contains the stored bypass flag although the edit had it off; taking the client's value
    // would switch it on the device.
    EXPECT_EQ(sent[0].bytes, (Bytes{0x02, 0x01, 0x00, 0x00, 0xB3}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0x02, 0x02, 0x00, 0x0A, 0x00}));
    EXPECT_EQ(sent[2].bytes, (Bytes{0x02, 0x02, 0x03, 0x09, 0x00}));
    const auto published = events.take();
    ASSERT_EQ(published.size(), 2u);
    // The follower's update is published before that of the edited channel.
    EXPECT_EQ(std::get<ChannelUpdate>(published[0]).channel, 3u);
    EXPECT_EQ(std::get<ChannelUpdate>(published[0]).state.pdb, 2304);
    const auto& own = std::get<ChannelUpdate>(published[1]);
    EXPECT_EQ(own.channel, 0u);
    EXPECT_TRUE(own.state.bypass);
    EXPECT_FALSE(own.state.overload);
    EXPECT_EQ(own.state.pot_max_pdb, 60 * 256);

    // Same gain again: only the configuration word goes out.
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(run(state::set_channel(app, kDevice, 0, edit)).ok());
    const auto again = device->drain(1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].bytes[1], 0x01);
}

TEST_F(EditsTest, LinkOffsetFollowsFromTheValuesBeforeTheEdit) {
    struct Case {
        const char* what;
        std::uint8_t stored_link;
        std::int16_t stored_offset;
        std::uint8_t new_link;
        std::int16_t new_pdb;
        std::int16_t expected;
    };
    // Channel 1 is edited; channel 0 (the leader) stands at -512; channel 1's range starts at
    // -3072.
    const Case cases[] = {
        {"own index: not linked", 0, 700, 1, -1536, 0},
        {"unchanged link keeps the offset", 0, 700, 0, -100, 700},
        {"new link", 1, 0, 0, -1536, -1024},
        {"new link while off uses the range floor", 1, 0, 0, -32768, -2560},
        {"leader outside the device counts as 0", 1, 0, 9, -1536, -1536},
    };
    for (const auto& c : cases) {
        app->devices.clear();
        // Without monitoring no datagrams are sent, so none have to be drained between rows.
        auto d = discovered_converter(kDevice);
        d.channels[0].pdb = -512;
        d.channels[1].link_id = c.stored_link;
        d.channels[1].link_offset_pdb = c.stored_offset;
        d.channels[1].pot_min_pdb = -3072;
        add(d);
        model::ChannelState edit;
        edit.link_id = c.new_link;
        edit.pdb = c.new_pdb;
        edit.link_offset_pdb = 1234;  // never taken from the client
        ASSERT_TRUE(run(state::set_channel(app, kDevice, 1, edit)).ok()) << c.what;
        EXPECT_EQ(stored().channels[1].link_offset_pdb, c.expected) << c.what;
    }
}

// Limits come in dB and are stored as dB times 256. They are limited to 0 to 60 and put in order,
// so 40 and 10 become 2560 and 10240, and -6 and 70 become 0 and 15360.
TEST_F(EditsTest, PotRangeIsClampedOrderedAndMovesTheGainIntoIt) {
    auto d = reported_converter(kDevice);
    d.channels[0].pdb = 12800;
    d.channels[1].pdb = -32768;
    // Links channel 2 to channel 0 with no offset, so it has to end at the same gain when that one
    // is moved.
    d.channels[2].link_id = 0;
    // Lies inside 2560 to 10240, so the first call changes the range but not the gain.
    d.channels[3].pdb = 5000;
    add(d);
    EventRecorder events(*app);
    log::Capture capture;

    EXPECT_TRUE(run(state::set_pot_range(app, kDevice, 3, 40, 10)).ok());
    EXPECT_EQ(stored().channels[3].pot_min_pdb, 2560);
    EXPECT_EQ(stored().channels[3].pot_max_pdb, 10240);
    EXPECT_TRUE(run(state::set_pot_range(app, kDevice, 4, -6, 70)).ok());
    EXPECT_EQ(stored().channels[4].pot_min_pdb, 0);
    EXPECT_EQ(stored().channels[4].pot_max_pdb, 15360);
    EXPECT_TRUE(run(state::set_pot_range(app, kDevice, 1, 0, 40)).ok());
    EXPECT_EQ(stored().channels[1].pdb, -32768) << "off stays off";
    // 12800 is above the new upper limit of 40 dB, so the gain drops to 10240.
    EXPECT_TRUE(run(state::set_pot_range(app, kDevice, 0, 0, 40)).ok());
    EXPECT_EQ(stored().channels[0].pdb, 10240);
    EXPECT_EQ(stored().channels[2].pdb, 10240) << "the moved gain is propagated";

    // Four range datagrams and two gains. The range goes out before the gain that was moved to fit
    // it, and the follower's gain comes last.
    const auto sent = device->drain(6);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x02, 0x03, 0x03, 0x0A, 0x28}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0x02, 0x03, 0x04, 0x00, 0x3C}));
    EXPECT_EQ(sent[2].bytes, (Bytes{0x02, 0x03, 0x01, 0x00, 0x28}));
    EXPECT_EQ(sent[3].bytes, (Bytes{0x02, 0x03, 0x00, 0x00, 0x28}));
    EXPECT_EQ(sent[4].bytes, (Bytes{0x02, 0x02, 0x00, 0x28, 0x00}));
    EXPECT_EQ(sent[5].bytes, (Bytes{0x02, 0x02, 0x02, 0x28, 0x00}));
    // One update for each of the four calls and one for the follower that was moved.
    EXPECT_EQ(events.take().size(), 5u);
    const auto lines = capture.find("Channel pot range updated (UI edit)");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].field("min_db"), "10");
    EXPECT_EQ(lines[0].field("max_db"), "40");
    EXPECT_EQ(lines[0].field("clamped_pdb"), "None");
    EXPECT_EQ(lines[2].field("clamped_pdb"), "None") << "off stays off";
    EXPECT_EQ(lines[3].field("clamped_pdb"), "Some(10240)");
}

TEST_F(EditsTest, LedIsCappedAndMonitoringFieldsAreStored) {
    add(reported_converter(kDevice));
    EventRecorder events(*app);
    EXPECT_TRUE(run(state::set_led(app, kDevice, 250)).ok());
    EXPECT_TRUE(run(state::set_fs(app, kDevice, 1)).ok());
    EXPECT_TRUE(run(state::set_pot_lock(app, kDevice, true)).ok());

    // The capped value has to agree in all three places: the stored record, the datagram (0x64)
    // and the event.
    EXPECT_EQ(stored().monitoring->led, 100);
    EXPECT_EQ(stored().monitoring->fs, 1);
    EXPECT_TRUE(stored().monitoring->pot_lock);
    const auto sent = device->drain(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x02, 0x05, 0x64, 0x00, 0x00}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0x02, 0x04, 0x01, 0x00, 0x00}));
    EXPECT_EQ(sent[2].bytes, (Bytes{0x02, 0x06, 0x01, 0x00, 0x00}));
    const auto published = events.take();
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(std::get<state::event::LedUpdate>(published[0]).led, 100);
}

TEST_F(EditsTest, MeterReferencesAreClampedAndYellowStaysBelowRed) {
    struct Case {
        std::array<std::int16_t, 3> stored;
        std::uint8_t index;
        std::int16_t value;
        std::int16_t expected;
    };
    // Index 2 is limited to 1536 to 23040, the other two to -23040 to 0. Yellow (index 0) then
    // stays one below red: -1000 against a red of -1536 becomes -1537. Red (index 1) stays one
    // above yellow: -5000 against -4608 becomes -4607. The last two rows have a neighbour at the
    // end of the 16-bit range, where one step further would overflow, so the result stops at
    // -32768 or 32767 even though this lies outside the normal limits.
    const Case cases[] = {
        {{-4608, -1536, 12288}, 2, 100, 1536},
        {{-4608, -1536, 12288}, 2, 30000, 23040},
        {{-4608, 1000, 12288}, 0, 500, 0},
        {{-4608, -1536, 12288}, 0, -30000, -23040},
        {{-4608, -1536, 12288}, 0, -1000, -1537},
        {{-4608, -1536, 12288}, 1, -5000, -4607},
        {{-4608, -32768, 12288}, 0, -1000, -32768},
        {{32767, -1536, 12288}, 1, -100, 32767},
    };
    for (const auto& c : cases) {
        app->devices.clear();
        auto d = reported_converter(kDevice);
        // Written straight into the record, so a row can start from references that an edit would
        // not accept.
        d.monitoring->mref = c.stored;
        add(d);
        EventRecorder events(*app);
        ASSERT_TRUE(run(state::set_mref(app, kDevice, c.index, c.value)).ok());
        EXPECT_EQ(stored().monitoring->mref[c.index], c.expected)
            << "index " << int(c.index) << " value " << c.value;
        const auto published = events.take();
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(std::get<state::event::MrefUpdate>(published[0]).value, c.expected);
        const auto sent = device->receive();
        ASSERT_TRUE(sent);
        // The unsigned form gives the two bytes as they are sent: -1537 is 0xF9FF, so F9 is
        // followed by FF.
        const auto v = static_cast<std::uint16_t>(c.expected);
        EXPECT_EQ(sent->bytes, (Bytes{0x02, 0x07, c.index, static_cast<std::uint8_t>(v >> 8),
                                      static_cast<std::uint8_t>(v)}));
    }
}

}  // namespace
}  // namespace vez::test
