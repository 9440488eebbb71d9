// Registry updates from discovery and MONITORING: merge rules, address moves, link-local
// duplicates, the selection generation and the events each change publishes, in order.

#include "control_fixture.hpp"
#include "log/capture.hpp"
#include "state/registry.hpp"

namespace vez::test {
namespace {

using state::event::ChannelUpdate;
using state::event::DeviceOffline;
using state::event::DeviceOnline;

// A compact picture of an event sequence: "online 10.0.0.5", "offline 169.254.3.4", "channel 2".
std::vector<std::string> describe(const std::vector<state::StateEvent>& events) {
    // The variant alternatives are tried in turn, and unexpected kinds become "other", so a stray
    // event still makes a comparison fail.
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (auto* on = std::get_if<DeviceOnline>(&e)) out.push_back("online " + on->device.address);
        else if (auto* off = std::get_if<DeviceOffline>(&e)) out.push_back("offline " + off->address);
        else if (auto* ch = std::get_if<ChannelUpdate>(&e))
            out.push_back("channel " + std::to_string(ch->channel));
        else out.push_back("other");
    }
    return out;
}

using Lines = std::vector<std::string>;

// Drives the registry through upsert_device and reads the result back. Leaving out the generation
// means the update is not checked against the current selection.
class RegistryTest : public StateTest {
protected:
    void upsert(model::Device d, std::optional<std::uint64_t> generation = std::nullopt) {
        run(state::upsert_device(app, std::move(d), generation));
    }
    // Sorted because get_devices promises no order.
    std::vector<std::string> addresses() {
        std::vector<std::string> out;
        for (const auto& d : app->get_devices()) out.push_back(d.address);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns a copy, and at() throws when the address is not registered, which fails the test.
    model::Device stored(const std::string& address) { return app->devices.at(address); }
};

// The two records share a device name, so they count as one device. A link-local address
// (169.254.x.x) never replaces a routable one, and the attempt publishes nothing.
TEST_F(RegistryTest, LinkLocalDuplicateOfARoutableDeviceIsIgnored) {
    upsert(discovered_converter("10.0.0.5", "KV8-A"));
    EventRecorder events(*app);
    log::Capture capture;
    upsert(discovered_converter("169.254.3.4", "KV8-A"));
    EXPECT_TRUE(events.take().empty());
    const auto ignored = capture.find("Ignoring link-local duplicate, keeping routable address");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].level, log::Level::Debug);
    EXPECT_EQ(ignored[0].field("kept_address"), "\"10.0.0.5\"");
    EXPECT_EQ(ignored[0].field("ignored_address"), "\"169.254.3.4\"");
    EXPECT_EQ(addresses(), (Lines{"10.0.0.5"}));
}

TEST_F(RegistryTest, DeviceThatMovesLeavesItsStaleEntryFirst) {
    struct Case {
        const char* from;
        const char* to;
    };
    // The pairs cover link-local to routable, routable to routable, and link-local to link-local.
    // In all three the newer address wins; only the step from routable to link-local is refused.
    for (const auto& c : {Case{"169.254.3.4", "10.0.0.5"}, Case{"10.0.0.6", "10.0.0.7"},
                          Case{"169.254.1.1", "169.254.2.2"}}) {
        // Clearing happens before the recorder exists, so the offline event for the previous
        // pair's device is not counted.
        run(state::clear_devices(app));
        upsert(discovered_converter(c.from, "KV8-B"));
        EventRecorder events(*app);
        log::Capture capture;
        upsert(discovered_converter(c.to, "KV8-B"));
        const auto moved = capture.find("Device address changed, removing stale entry");
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(moved[0].level, log::Level::Info);
        EXPECT_EQ(moved[0].field("old_address"), std::string("\"") + c.from + "\"");
        EXPECT_EQ(moved[0].field("new_address"), std::string("\"") + c.to + "\"");
        const auto added = capture.find("Device discovered (new)");
        ASSERT_EQ(added.size(), 1u);
        // The total is 1 because the stale entry has been removed before the new one is counted.
        EXPECT_EQ(added[0].field("total_devices"), "1");
        EXPECT_EQ(added[0].field("product"), "QmKv8p");
        EXPECT_EQ(added[0].field("device_name"), "Some(\"KV8-B\")");
        // Offline comes before online, so a listener that keeps its own list does not show the
        // device twice.
        EXPECT_EQ(describe(events.take()),
                  (Lines{std::string("offline ") + c.from, std::string("online ") + c.to}))
            << c.from << " -> " << c.to;
        EXPECT_EQ(addresses(), (Lines{c.to}));
    }
}

// Without a name there is nothing to match on, so both addresses stay even though the records
// describe the same converter.
TEST_F(RegistryTest, RecordWithoutDeviceNameNeverCountsAsDuplicate) {
    upsert(discovered_converter("10.0.0.5", "KV8-C"));
    auto nameless = discovered_converter("10.0.0.8", "KV8-C");
    nameless.device_name.reset();
    upsert(nameless);
    EXPECT_EQ(addresses(), (Lines{"10.0.0.5", "10.0.0.8"}));
}

TEST_F(RegistryTest, DiscoveryReannouncementKeepsLiveDataButPublishesTheDiscoveryRecord) {
    // The gain, sequence number and loss count are given distinctive values so that an overwrite
    // by the announcement would show.
    auto report = reported_converter("10.0.0.5");
    report.channels[3].pdb = -2048;
    report.last_seq = 77;
    report.packets_lost = 5;
    upsert(report);

    auto announcement = discovered_converter("10.0.0.5");
    // The announcement differs in port, firmware and time to show which side wins for each: the
    // stored port 1312 beats 9999, a missing firmware version does not erase "1.2.3", and
    // last_seen is taken from the announcement.
    announcement.port = 9999;
    announcement.firmware_version.reset();
    announcement.last_seen = report.last_seen + std::chrono::seconds(3);
    EventRecorder events(*app);
    upsert(announcement);

    const auto kept = stored("10.0.0.5");
    EXPECT_EQ(kept.monitoring, report.monitoring);
    EXPECT_EQ(kept.channels, report.channels);
    EXPECT_EQ(kept.last_seq, 77);
    EXPECT_EQ(kept.packets_lost, 5u);
    EXPECT_EQ(kept.firmware_version, "1.2.3");
    EXPECT_EQ(kept.port, 1312) << "the first port stays";
    EXPECT_FALSE(kept.online);
    EXPECT_EQ(kept.last_seen, announcement.last_seen);

    const auto published = events.take();
    ASSERT_EQ(published.size(), 1u);
    // The event carries the announcement as received, not the merged record, so listeners see port
    // 9999 and no firmware version.
    EXPECT_EQ(std::get<DeviceOnline>(published[0]).device, announcement);
}

// The device does not report link offsets, so the registry has to carry them over or each report
// would reset them.
TEST_F(RegistryTest, ReportReplacesChannelsButCarriesLinkOffsetsByIndex) {
    upsert(reported_converter("10.0.0.5"));
    // Offsets 1 to 8 are written directly into the stored record, a different one for each
    // channel, so a mix-up of indexes would show.
    for (std::size_t i = 0; i < 8; ++i) {
        app->devices.at("10.0.0.5").channels[i].link_offset_pdb = static_cast<std::int16_t>(i + 1);
    }
    auto report = reported_converter("10.0.0.5");
    // The shorter report cuts the list to four channels, which keep offsets 1 to 4; the other four
    // offsets go with their channels.
    report.channels.resize(4);
    report.channels[1].pdb = -700;
    // Unlike a discovery announcement, a report also replaces last_seq when it has none.
    report.last_seq.reset();
    EventRecorder events(*app);
    upsert(report);

    const auto kept = stored("10.0.0.5");
    ASSERT_EQ(kept.channels.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(kept.channels[i].link_offset_pdb, i + 1);
    EXPECT_EQ(kept.channels[1].pdb, -700);
    EXPECT_FALSE(kept.last_seq) << "replaced also when absent";
    const auto published = events.take();
    ASSERT_EQ(published.size(), 1u);
    for (const auto& c : std::get<DeviceOnline>(published[0]).device.channels) {
        EXPECT_EQ(c.link_offset_pdb, 0) << "the event carries the record as handed in";
    }
}

TEST_F(RegistryTest, ReportedLeaderGainMovesItsFollowersAfterTheOnlineEvent) {
    CaptureSocket device("127.0.0.61");
    set_interface_ip(*app, "127.0.0.1");
    auto report = reported_converter("127.0.0.61");
    // Channel 2 follows channel 0, while channel 5 is linked to itself and follows nobody.
    report.channels[2].link_id = 0;
    report.channels[5].link_id = 5;
    // The first upsert only establishes the gains that the next report is compared with, so no
    // datagram may leave yet.
    upsert(report);
    ASSERT_TRUE(device.drain().empty());

    report.channels[0].pdb = 1536;
    report.channels[5].pdb = 512;  // linked to itself: no master
    EventRecorder events(*app);
    upsert(report);

    // Only channel 2 moves. Its event follows the online event, so listeners know the record
    // before they receive a change to one of its channels.
    EXPECT_EQ(describe(events.take()), (Lines{"online 127.0.0.61", "channel 2"}));
    const auto sent = device.drain(1);
    ASSERT_EQ(sent.size(), 1u);
    // Channel 2 is followed by its gain with the high byte first: 1536 is 0x0600.
    EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0x02, 0x02, 0x02, 0x06, 0x00}));
    // The report still listed channel 2 at its old gain, so the stored value has to come from the
    // propagation that followed.
    EXPECT_EQ(stored("127.0.0.61").channels[2].pdb, 1536);
}

// Discovery stores default gains; the first report compared with them would read as a leader
// move and send the follower a gain nobody asked for.
TEST_F(RegistryTest, FirstReportAfterDiscoveryMovesNoFollower) {
    CaptureSocket device("127.0.0.62");
    set_interface_ip(*app, "127.0.0.1");
    upsert(discovered_converter("127.0.0.62"));

    auto report = reported_converter("127.0.0.62");
    // The leader's gain differs from what discovery stored, which would count as a move if the two
    // were compared.
    report.channels[0].pdb = 2560;
    report.channels[1].link_id = 0;
    report.channels[1].pdb = -1024;
    EventRecorder events(*app);
    upsert(report);

    EXPECT_EQ(describe(events.take()), (Lines{"online 127.0.0.62"}));
    EXPECT_TRUE(device.drain().empty());
    // The follower keeps the gain its device reported.
    EXPECT_EQ(stored("127.0.0.62").channels[1].pdb, -1024);
}

TEST_F(RegistryTest, UpdateFromAnEarlierSelectionIsDropped) {
    app->selection_generation = 3;
    EventRecorder events(*app);
    log::Capture capture;
    // Generation 2 is older than the current 3, so the update leaves no entry and no event, only a
    // debug line.
    upsert(discovered_converter("10.0.0.5"), 2);
    EXPECT_TRUE(events.take().empty());
    const auto dropped = capture.find("Dropping device update from a previous interface selection");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, log::Level::Debug);
    EXPECT_TRUE(addresses().empty());

    upsert(discovered_converter("10.0.0.5"), 3);
    // An update without a generation is accepted whatever the current number is.
    upsert(discovered_converter("10.0.0.6", "KV8-D"));
    EXPECT_EQ(addresses(), (Lines{"10.0.0.5", "10.0.0.6"}));
}

TEST_F(RegistryTest, RemovalBroadcastingAndClearingPublishWhatChanged) {
    upsert(discovered_converter("10.0.0.5", "KV8-E"));
    upsert(discovered_converter("10.0.0.6", "KV8-F"));
    // Created after the two inserts so that their online events are not recorded.
    EventRecorder events(*app);
    log::Capture capture;

    // Only the first call changes anything. Repeating the same state and naming an unknown address
    // both stay silent, which leaves one event and one log line for three calls.
    run(state::set_broadcasting(app, "10.0.0.5", true));
    run(state::set_broadcasting(app, "10.0.0.5", true));
    run(state::set_broadcasting(app, "10.0.0.9", true));
    EXPECT_EQ(describe(events.take()), (Lines{"online 10.0.0.5"}));
    EXPECT_TRUE(stored("10.0.0.5").online);
    EXPECT_EQ(capture.find("Monitoring state changed").size(), 1u);

    // The second call finds no entry but still publishes offline. Only the log tells the two
    // apart: a warning for the real removal and another message for the unknown device.
    run(state::remove_device(app, "10.0.0.5"));
    run(state::remove_device(app, "10.0.0.5"));
    EXPECT_EQ(describe(events.take()), (Lines{"offline 10.0.0.5", "offline 10.0.0.5"}));
    const auto removed = capture.find("Device removed (offline)");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].level, log::Level::Warn);
    EXPECT_EQ(removed[0].field("remaining_devices"), "1");
    EXPECT_EQ(capture.find("Tried to remove unknown device (already gone)").size(), 1u);

    run(state::clear_devices(app));
    EXPECT_EQ(describe(events.take()), (Lines{"offline 10.0.0.6"}));
    capture.clear();
    // Clearing an empty registry publishes nothing but still logs, with a count of 0.
    run(state::clear_devices(app));
    EXPECT_TRUE(events.take().empty());
    const auto cleared = capture.find("Cleared all devices (interface change)");
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].field("removed_count"), "0");
    EXPECT_EQ(cleared[0].field("addresses"), "[]");

    // Clearing leaves no trace of the device, so the same name and address produce a plain online
    // event with no offline before it.
    upsert(discovered_converter("10.0.0.6", "KV8-F"));
    EXPECT_EQ(describe(events.take()), (Lines{"online 10.0.0.6"})) << "inserted again as new";
}

}  // namespace
}  // namespace vez::test
