// The receive task on a real socket: datagrams sent by "devices" on loopback addresses of their
// own become registry updates, or are counted and dropped.

#include "poller/receiver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poller/rx_fixture.hpp"
#include "log/capture.hpp"
#include "poller/supervisor.hpp"
#include "protocol/monitoring_report.hpp"
#include "state/registry.hpp"

namespace vez::network::device_poller {
namespace {

using namespace vez::test;

// Snapshot of the protocol counters. Expectations such as {1, 1, 0, 0, 0} rely on the field order:
// duplicates, reorders, reboots, loss bursts, packets lost.
struct Counts {
    std::uint64_t duplicates, reorders, reboots, loss_bursts, packets_lost;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "{dup " << c.duplicates << ", reorder " << c.reorders << ", reboot " << c.reboots
              << ", bursts " << c.loss_bursts << ", lost " << c.packets_lost << "}";
}

// exchange(0) reads and resets a counter in one step, so a call reports what was counted since the
// previous call. The counters do not belong to the fixture and outlive a test, which makes this
// reset necessary between tests and scenarios.
Counts take_counts() {
    auto& c = protocol::monitoring_counters();
    return {c.duplicates.exchange(0), c.reorders.exchange(0), c.reboots.exchange(0),
            c.loss_bursts.exchange(0), c.packets_lost.exchange(0)};
}

constexpr const char* RECEIVER_IP = "127.0.0.1";

// Runs receive_monitoring as a task on a loopback socket while the test plays the devices.
// Datagrams go from a DeviceSocket to the task, which updates app; the test sees the result
// through events caught by watch or by asking the registry.
class ReceiverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        enter_private_network();
        runtime = std::make_unique<Runtime>();
        // Port 0 lets the system pick a free port, which is read back below for send.
        auto opened = open_multicast_rx(runtime->executor(), "lo",
                                        boost::asio::ip::make_address_v4(RECEIVER_IP), 0);
        ASSERT_TRUE(opened) << opened.error();
        socket = opened.value();
        port = socket->local_endpoint().port();
        take_counts();
        // The watch exists before the task starts, so it is there for the first event the task
        // causes.
        watch = std::make_unique<EventWatch>(*app, *runtime);
        task = runtime->spawn(receive_monitoring(app, socket, stop, 0));
    }

    // The order matters: first the stop signal, then the wait for the task, which uses the socket,
    // and last the runtime the task runs on. The future is invalid if SetUp failed before
    // spawning, and then there is nothing to wait for.
    void TearDown() override {
        stop->stop();
        if (task.valid()) {
            EXPECT_EQ(task.wait_for(2s), std::future_status::ready)
                << "receive task did not end on the stop signal";
        }
        socket.reset();
        watch.reset();
        runtime.reset();
    }

    // Each device has a name of its own: the registry treats a known name at a new address as
    // the same device moved.
    void register_device(const std::string& address) {
        const std::string name = "KV8-" + address.substr(address.rfind('.') + 1);
        runtime->run(state::upsert_device(app, discovered_converter(address, name)));
        // Waiting for the registration's own event makes sure the device is known before a test
        // sends from its address.
        ASSERT_TRUE(watch->device_online(address, 1000ms));
    }

    void send(DeviceSocket& device, const std::vector<std::uint8_t>& bytes) {
        device.send(bytes, RECEIVER_IP, port);
    }

    // The device's next published report whose sequence number is `seq`.
    std::optional<model::Device> report_with_seq(const std::string& address, std::uint16_t seq) {
        // Registration publishes an online event as well; requiring monitoring data keeps an event
        // without it from matching. A timeout leaves the result empty.
        return watch->device_online(address, 3000ms, [seq](const model::Device& d) {
            return d.monitoring.has_value() && d.last_seq == seq;
        });
    }

    std::shared_ptr<state::AppState> app = state::AppState::create();
    std::unique_ptr<Runtime> runtime;
    std::shared_ptr<RxSocket> socket;
    std::uint16_t port = 0;
    std::shared_ptr<async::StopToken> stop = std::make_shared<async::StopToken>();
    std::unique_ptr<EventWatch> watch;
    std::future<void> task;
};

TEST_F(ReceiverTest, RegisteredDeviceComesOnlineWithItsMonitoring) {
    register_device("127.0.0.5");
    DeviceSocket device("127.0.0.5");
    const auto before = model::utc_now();
    send(device, monitoring_datagram(1));

    const auto reported = report_with_seq("127.0.0.5", 1);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(reported->online);
    EXPECT_EQ(reported->firmware_version, "1.8.0");
    EXPECT_GE(reported->last_seen, before);
    ASSERT_EQ(reported->channels.size(), 8u);
    // Different channels are checked for different fields, so a shifted channel index would show.
    // The value -6.0 is exact in a float, so plain equality works for the meter.
    EXPECT_TRUE(reported->channels[0].power);
    EXPECT_EQ(reported->channels[2].pdb, 3 * 256);
    EXPECT_EQ(reported->channels[7].link_id, 7);
    EXPECT_EQ(reported->channels[3].pot_max_pdb, 60 * 256);
    EXPECT_EQ(reported->channels[4].meter_peak, -6.0F);
    EXPECT_FALSE(reported->channels[4].meter_hold.has_value());
    ASSERT_TRUE(reported->monitoring);
    EXPECT_EQ(reported->monitoring->fs, 1);
    EXPECT_EQ(reported->monitoring->led, 80);
    EXPECT_TRUE(reported->monitoring->pot_lock);

    // The registry holds the same, with the discovery fields kept.
    const auto stored = app->get_devices();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].online);
    EXPECT_EQ(stored[0].last_seq, 1);
    EXPECT_EQ(stored[0].device_name, "KV8-5");
    EXPECT_EQ(stored[0].monitoring, reported->monitoring);
}

TEST_F(ReceiverTest, DatagramLongerThanTheBufferIsReadAndApplied) {
    register_device("127.0.0.5");
    DeviceSocket device("127.0.0.5");
    send(device, monitoring_datagram(42, 2000));
    const auto reported = report_with_seq("127.0.0.5", 42);
    ASSERT_TRUE(reported);
    // These fields show that an oversized datagram is still decoded, not merely accepted.
    EXPECT_EQ(reported->firmware_version, "1.8.0");
    EXPECT_TRUE(reported->monitoring->pot_lock);
}

TEST_F(ReceiverTest, SequenceNumbersDecideWhatIsAppliedAndCounted) {
    // sent goes out in order, and applied lists the numbers that must show up as events. counts
    // covers the shared counters, device_lost the packets_lost the registry keeps for this one
    // device.
    struct Scenario {
        const char* name;
        std::vector<std::uint16_t> sent;
        std::vector<std::uint16_t> applied;
        Counts counts;
        std::uint64_t device_lost;
    };
    // After 11, a second 11 is a duplicate and 9 a reorder; neither is applied, and 12 follows
    // without a gap. From 7 to 10 the numbers 8 and 9 are missing: one burst, two lost. 65535 to 0
    // is one step in 16 bits. 40100 is 40000 ahead of 100, more than half of 65536, so it counts
    // as 25536 behind and is dropped; 101 then follows 100.
    const std::vector<Scenario> scenarios = {
        {"duplicate and stale", {10, 11, 11, 9, 12}, {10, 11, 12}, {1, 1, 0, 0, 0}, 0},
        {"gap of two", {7, 10}, {7, 10}, {0, 0, 0, 1, 2}, 2},
        // Counted by the per-sender filter and by the per-device check alike.
        {"device restarted", {5000, 3}, {5000, 3}, {0, 0, 2, 0, 0}, 0},
        {"wrap", {65535, 0}, {65535, 0}, {0, 0, 0, 0, 0}, 0},
        {"jump beyond half the range", {100, 40100, 101}, {100, 101}, {0, 1, 0, 0, 0}, 0},
    };
    int host = 10;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        const std::string address = "127.0.0." + std::to_string(host++);
        register_device(address);
        DeviceSocket device(address);
        for (std::uint16_t seq : s.sent) send(device, monitoring_datagram(seq));

        std::vector<std::uint16_t> applied;
        // In each scenario the last number sent is also the last one applied, so its arrival means
        // the earlier datagrams have been handled. A number applied by mistake would appear in the
        // list and fail the comparison.
        while (applied.empty() || applied.back() != s.applied.back()) {
            auto reported = watch->device_online(
                address, 3000ms, [](const model::Device& d) { return d.monitoring.has_value(); });
            ASSERT_TRUE(reported) << "applied so far: " << ::testing::PrintToString(applied);
            applied.push_back(*reported->last_seq);
        }
        EXPECT_EQ(applied, s.applied);
        EXPECT_EQ(take_counts(), s.counts);
        const auto stored = app->get_devices();
        for (const auto& d : stored) {
            if (d.address == address) {
                EXPECT_EQ(d.packets_lost, s.device_lost);
            }
        }
    }
}

TEST_F(ReceiverTest, MalformedDatagramsAndUnregisteredSendersChangeNothing) {
    register_device("127.0.0.5");
    DeviceSocket device("127.0.0.5");
    DeviceSocket stranger("127.0.0.99");
    log::Capture capture;

    // This one has 114 bytes. The next has 115 but starts with 2 in place of 3, and the third has
    // the right first byte but three bytes in all.
    std::vector<std::uint8_t> too_short = monitoring_datagram(1);
    too_short.resize(114);
    std::vector<std::uint8_t> foreign = monitoring_datagram(1, 115);
    foreign[0] = 2;
    send(device, too_short);
    send(device, foreign);
    send(device, {0x03, 0x00, 0x01});
    send(stranger, monitoring_datagram(1));
    send(device, monitoring_datagram(2));

    // Datagrams are handled in order, so the first event is the one valid report.
    const auto first = watch->next(3000ms);
    ASSERT_TRUE(first);
    const auto* online = std::get_if<state::event::DeviceOnline>(&*first);
    ASSERT_TRUE(online);
    EXPECT_EQ(online->device.address, "127.0.0.5");
    EXPECT_EQ(online->device.last_seq, 2);
    EXPECT_EQ(app->get_devices().size(), 1u);
    // The rejected datagrams leave no trace in the sequence history, so 2 is the device's first
    // number. The stranger's 1 is a first number as well, and a first number counts as nothing.
    EXPECT_EQ(take_counts(), (Counts{0, 0, 0, 0, 0}));

    // Each rejected datagram is logged with at most its first 16 bytes.
    const auto rejected = capture.find("RX: non-monitoring / malformed packet, ignored");
    ASSERT_EQ(rejected.size(), 3u);
    EXPECT_EQ(rejected[0].level, log::Level::Trace);
    EXPECT_EQ(rejected[0].field("len"), "114");
    EXPECT_EQ(rejected[0].field("raw_hex"), "\"03 00 01 00 01 01 01 02 01 03 01 04 01 05 01 06\"");
    EXPECT_EQ(rejected[1].field("raw_hex"), "\"02 00 01 00 01 01 01 02 01 03 01 04 01 05 01 06\"");
    EXPECT_EQ(rejected[2].field("raw_hex"), "\"03 00 01\"");
    for (const auto& r : rejected) {
        EXPECT_THAT(r.field("src").value_or(""), ::testing::StartsWith("127.0.0.5:"));
    }
    EXPECT_EQ(capture.find("Not a MONITORING packet").size(), 1u);
    const auto unknown =
        capture.find("RX: MONITORING from unknown source IP — no mDNS discovery yet");
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].level, log::Level::Debug);
    EXPECT_THAT(unknown[0].field("src").value_or(""), ::testing::StartsWith("127.0.0.99:"));

    // The stranger's number was still remembered: once registered, a repeat of it is a duplicate.
    register_device("127.0.0.99");
    send(stranger, monitoring_datagram(1));
    send(stranger, monitoring_datagram(2));
    const auto later = report_with_seq("127.0.0.99", 2);
    ASSERT_TRUE(later);
    // The earlier take_counts reset the totals, so this 1 is the repeated datagram alone; 2 is the
    // next number and adds nothing.
    EXPECT_EQ(take_counts(), (Counts{1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace vez::network::device_poller
