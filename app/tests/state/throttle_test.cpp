// The 50 ms CONTROL throttles, observed as datagrams arriving at a stand-in device.

#include <thread>

#include "control_fixture.hpp"
#include "log/capture.hpp"
#include "state/throttle.hpp"

namespace vez::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pdb_bytes(std::uint8_t channel, std::int16_t gain) {
    const auto v = static_cast<std::uint16_t>(gain);
    return {0x02, 0x02, channel, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

class ThrottleTest : public StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        set_interface_ip(*app, "127.0.0.1");
    }
    void gain(const char* address, std::uint8_t channel, std::int16_t value) {
        run(state::send_pdb_throttled(app, address, channel, value));
    }
    void led(const char* address, std::uint8_t value) {
        run(state::send_led_throttled(app, address, value));
    }
    // Nothing left waiting for a trailing send: the value went out inside the call. Checked on
    // the entry, because a loaded machine may hold a datagram in the loopback path for longer
    // than any timing bound would allow.
    bool gain_went_out_at_once(const char* address, std::uint8_t channel) {
        std::lock_guard lock(app->pdb_throttle_lock);
        const auto& e = app->pdb_throttle.at({address, channel});
        return !e.pending && !e.trailing_scheduled;
    }
    bool led_went_out_at_once(const char* address) {
        std::lock_guard lock(app->led_throttle_lock);
        const auto& e = app->led_throttle.at(address);
        return !e.pending && !e.trailing_scheduled;
    }
};

// Gains at 0, 10, 20 and 30 ms: the first leaves at once, the last about 50 ms after it, the two
// in between never. A burst that the machine could not drive in time is tried again on another
// channel, since the pattern is only defined for values inside the interval.
TEST_F(ThrottleTest, BurstSendsFirstAtOnceAndLastAtTheEndOfTheInterval) {
    CaptureSocket device("127.0.0.41");
    for (std::uint8_t channel = 0; channel < 3; ++channel) {
        log::Capture capture;
        const auto t0 = Clock::now();
        gain("127.0.0.41", channel, 100);
        const bool first_at_once = gain_went_out_at_once("127.0.0.41", channel);
        std::this_thread::sleep_until(t0 + 10ms);
        gain("127.0.0.41", channel, 200);
        std::this_thread::sleep_until(t0 + 20ms);
        gain("127.0.0.41", channel, 300);
        std::this_thread::sleep_until(t0 + 30ms);
        gain("127.0.0.41", channel, 400);
        const bool driven_in_time = Clock::now() - t0 < 45ms;

        const auto sent = device.drain(2, 200ms);
        if (!driven_in_time) continue;
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].bytes, pdb_bytes(channel, 100));
        EXPECT_EQ(sent[1].bytes, pdb_bytes(channel, 400));
        EXPECT_TRUE(first_at_once);
        // The interval counts from the first send's decision, which lies after t0; its datagram
        // may leave a little later still, so the gap between arrivals alone proves nothing.
        EXPECT_GE(sent[1].arrived - t0, 48ms);
        EXPECT_LT(sent[1].arrived - sent[0].arrived, 250ms);
        // b scheduled the trailing send; c and d only replaced the pending value.
        const auto coalesced =
            capture.find("TX: CONTROL pdb coalesced (trailing flush already pending)");
        ASSERT_EQ(coalesced.size(), 2u);
        EXPECT_EQ(coalesced[0].level, log::Level::Trace);
        EXPECT_EQ(coalesced[0].field("pdb"), "300");
        EXPECT_EQ(coalesced[1].field("pdb"), "400");
        EXPECT_EQ(coalesced[1].field("channel"), std::to_string(channel));
        return;
    }
    GTEST_SKIP() << "could not drive a burst within 45 ms on this machine";
}

TEST_F(ThrottleTest, ValueAfterTheIntervalLeavesAtOnceAndLoneLateValueWaitsForIt) {
    CaptureSocket device("127.0.0.42");
    gain("127.0.0.42", 0, -256);
    const auto first = device.receive();
    ASSERT_TRUE(first);

    std::this_thread::sleep_until(first->arrived + 60ms);
    const auto before_second = Clock::now();
    gain("127.0.0.42", 0, -512);
    EXPECT_TRUE(gain_went_out_at_once("127.0.0.42", 0));
    const auto second = device.receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, pdb_bytes(0, -512));

    std::this_thread::sleep_until(second->arrived + 10ms);
    gain("127.0.0.42", 0, -768);
    const auto third = device.receive();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->bytes, pdb_bytes(0, -768));
    // It leaves on its own once the interval is out (within the receive's two seconds); how soon
    // after that is up to the machine, which under load has held the timer 330 ms.
    EXPECT_GE(third->arrived - before_second, 48ms) << "waits out the interval of the second";
}

TEST_F(ThrottleTest, ChannelsDevicesAndLedThrottleIndependently) {
    CaptureSocket a("127.0.0.43");
    CaptureSocket b("127.0.0.44");
    gain("127.0.0.43", 0, 10);
    gain("127.0.0.43", 1, 20);
    led("127.0.0.43", 30);
    led("127.0.0.44", 40);
    gain("127.0.0.44", 0, 50);
    EXPECT_TRUE(gain_went_out_at_once("127.0.0.43", 0));
    EXPECT_TRUE(gain_went_out_at_once("127.0.0.43", 1));
    EXPECT_TRUE(gain_went_out_at_once("127.0.0.44", 0));
    EXPECT_TRUE(led_went_out_at_once("127.0.0.43"));
    EXPECT_TRUE(led_went_out_at_once("127.0.0.44"));

    const auto at_a = a.drain(3);
    const auto at_b = b.drain(2);
    ASSERT_EQ(at_a.size(), 3u);
    ASSERT_EQ(at_b.size(), 2u);
    EXPECT_EQ(at_a[0].bytes, pdb_bytes(0, 10));
    EXPECT_EQ(at_a[1].bytes, pdb_bytes(1, 20));
    EXPECT_EQ(at_a[2].bytes, (Bytes{0x02, 0x05, 30, 0, 0}));
    EXPECT_EQ(at_b[0].bytes, (Bytes{0x02, 0x05, 40, 0, 0}));
    EXPECT_EQ(at_b[1].bytes, pdb_bytes(0, 50));
}

TEST_F(ThrottleTest, LedBurstKeepsOnlyTheNewestTrailingValue) {
    CaptureSocket device("127.0.0.45");
    log::Capture capture;
    const auto t0 = Clock::now();
    led("127.0.0.45", 10);
    led("127.0.0.45", 20);
    led("127.0.0.45", 30);
    const bool in_time = Clock::now() - t0 < 45ms;
    const auto sent = device.drain(2, 200ms);
    if (!in_time) GTEST_SKIP() << "burst not driven within the interval";
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x02, 0x05, 10, 0, 0}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0x02, 0x05, 30, 0, 0}));
    EXPECT_GE(sent[1].arrived - t0, 48ms);
    const auto coalesced =
        capture.find("TX: CONTROL led coalesced (trailing flush already pending)");
    ASSERT_EQ(coalesced.size(), 1u);
    EXPECT_EQ(coalesced[0].field("led"), "30");
}

TEST_F(ThrottleTest, EntriesOutliveAnInterfaceChangeWithoutHoldingTheNextValue) {
    CaptureSocket device("127.0.0.46");
    gain("127.0.0.46", 2, 1);
    ASSERT_TRUE(device.receive());
    std::this_thread::sleep_for(60ms);  // let the interval pass: the entry stays, but is old
    set_interface_ip(*app, "127.0.0.47");
    gain("127.0.0.46", 2, 2);
    EXPECT_TRUE(gain_went_out_at_once("127.0.0.46", 2));
    const auto d = device.receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->source_ip, "127.0.0.47");
    std::lock_guard lock(app->pdb_throttle_lock);
    EXPECT_EQ(app->pdb_throttle.size(), 1u);
}

}  // namespace
}  // namespace vez::test
