// CONTROL datagrams as they leave a real socket and reach a stand-in device on loopback.

#include <functional>

#include "control_fixture.hpp"
#include "log/capture.hpp"
#include "state/control_packets.hpp"

namespace vez::test {
namespace {

using state::AppState;
using Bytes = std::vector<std::uint8_t>;

// One row of the table: a send call that takes the state and the target address, and the exact
// datagram it has to produce.
struct Case {
    const char* what;
    std::function<boost::asio::awaitable<void>(const AppState&, std::string_view)> send;
    Bytes expected;
};

// The rows pin down the encoding at its edges. 16-bit values go out high byte first in two's
// complement, so 256 becomes 01 00, -1 becomes FF FF and -4608 becomes EE 00. LED 150 is capped to
// 100 (0x64) and meter index 5 to 2. Pot limits are sorted as signed numbers: for -5 and 3 the
// bytes are FB 03, whereas an unsigned comparison would see 251 and 3 and swap them.
std::vector<Case> every_kind() {
    using namespace state;
    return {
        {"gain 0 goes out as 1", [](auto& s, auto a) { return send_control_pdb(s, a, 3, 0); },
         {0x02, 0x02, 0x03, 0x00, 0x01}},
        {"gain 1", [](auto& s, auto a) { return send_control_pdb(s, a, 3, 1); },
         {0x02, 0x02, 0x03, 0x00, 0x01}},
        {"gain 256", [](auto& s, auto a) { return send_control_pdb(s, a, 0, 256); },
         {0x02, 0x02, 0x00, 0x01, 0x00}},
        {"gain off", [](auto& s, auto a) { return send_control_pdb(s, a, 7, -32768); },
         {0x02, 0x02, 0x07, 0x80, 0x00}},
        {"gain -1", [](auto& s, auto a) { return send_control_pdb(s, a, 1, -1); },
         {0x02, 0x02, 0x01, 0xFF, 0xFF}},
        {"led 150 capped", [](auto& s, auto a) { return send_control_led(s, a, 150); },
         {0x02, 0x05, 0x64, 0x00, 0x00}},
        {"led 100", [](auto& s, auto a) { return send_control_led(s, a, 100); },
         {0x02, 0x05, 0x64, 0x00, 0x00}},
        {"pot 40,10 ordered", [](auto& s, auto a) { return send_control_pot(s, a, 2, 40, 10); },
         {0x02, 0x03, 0x02, 0x0A, 0x28}},
        {"pot -5,3 signed order", [](auto& s, auto a) { return send_control_pot(s, a, 2, -5, 3); },
         {0x02, 0x03, 0x02, 0xFB, 0x03}},
        {"incfg 0x02b3",
         [](auto& s, auto a) { return send_control_incfg(s, a, 4, 0x02b3); },
         {0x02, 0x01, 0x04, 0x02, 0xB3}},
        {"fs", [](auto& s, auto a) { return send_control_fs(s, a, 2); },
         {0x02, 0x04, 0x02, 0x00, 0x00}},
        {"pot_lock on", [](auto& s, auto a) { return send_control_pot_lock(s, a, true); },
         {0x02, 0x06, 0x01, 0x00, 0x00}},
        {"pot_lock off", [](auto& s, auto a) { return send_control_pot_lock(s, a, false); },
         {0x02, 0x06, 0x00, 0x00, 0x00}},
        {"mref index 5 capped", [](auto& s, auto a) { return send_control_mref(s, a, 5, 12288); },
         {0x02, 0x07, 0x02, 0x30, 0x00}},
        {"mref negative", [](auto& s, auto a) { return send_control_mref(s, a, 0, -4608); },
         {0x02, 0x07, 0x00, 0xEE, 0x00}},
    };
}

class ControlPacketsTest : public StateTest {};

TEST(IncfgWord, PacksFlagsLowCutAndLink) {
    model::ChannelState c;
    c.power = true;
    c.phantom = true;
    c.lfcut = 3;
    c.bypass = true;
    c.link_id = 2;
    // The link 2 fills the high byte. In the low byte the low cut 3 gives 0x30, and power, phantom
    // and bypass together give 0x83, which makes 0xB3.
    EXPECT_EQ(state::incfg_word(c), 0x02b3);
    c = {};
    c.lfcut = 9;  // only the low three bits count
    c.pad = true;
    c.phase = true;
    // 9 masked to three bits is 1, which gives 0x10; pad and phase add 0x0C.
    EXPECT_EQ(state::incfg_word(c), 0x001c);
}

TEST_F(ControlPacketsTest, EveryKindArrivesWithItsBytesFromTheInterfaceAddress) {
    CaptureSocket device("127.0.0.21");
    set_interface_ip(*app, "127.0.0.1");
    // Every datagram is received before the next one is sent, so a wrong or lost one is reported
    // under its own row.
    for (const auto& c : every_kind()) {
        run(c.send(*app, "127.0.0.21"));
        const auto d = device.receive();
        ASSERT_TRUE(d) << c.what;
        EXPECT_EQ(d->bytes, c.expected) << c.what;
        EXPECT_EQ(d->source_ip, "127.0.0.1") << c.what;
    }
}

TEST_F(ControlPacketsTest, SourceIsTheActiveInterfaceAndEachDatagramGetsItsOwnPort) {
    CaptureSocket device("127.0.0.22");
    set_interface_ip(*app, "127.0.0.23");
    run(state::send_control_fs(*app, "127.0.0.22", 1));
    run(state::send_control_fs(*app, "127.0.0.22", 1));
    const auto first = device.receive();
    const auto second = device.receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->source_ip, "127.0.0.23");
    EXPECT_EQ(second->source_ip, "127.0.0.23");
    EXPECT_NE(first->source_port, second->source_port);
}

// The log keeps the caller's arguments even where the datagram differs: LED 150, limits 40 and 10
// and index 5 are shown unchanged, though 100, 10 and 40, and 2 are sent. Gain is the exception,
// since 0 is logged as the 0x0001 that goes out.
TEST_F(ControlPacketsTest, SuccessLinesShowValuesAsReceivedAndGainBytesAsSent) {
    CaptureSocket device("127.0.0.26");
    set_interface_ip(*app, "127.0.0.1");
    log::Capture capture;
    run(state::send_control_pdb(*app, "127.0.0.26", 3, 0));
    run(state::send_control_pdb(*app, "127.0.0.26", 3, -32768));
    run(state::send_control_led(*app, "127.0.0.26", 150));
    run(state::send_control_pot(*app, "127.0.0.26", 2, 40, 10));
    run(state::send_control_incfg(*app, "127.0.0.26", 4, 0x02b3));
    run(state::send_control_mref(*app, "127.0.0.26", 5, 12288));
    run(state::send_control_pot_lock(*app, "127.0.0.26", true));

    const auto pdb = capture.find("TX: CONTROL pdb");
    ASSERT_EQ(pdb.size(), 2u);
    EXPECT_EQ(pdb[0].field("pdb"), "0x0001");
    EXPECT_EQ(pdb[1].field("pdb"), "0x8000");
    EXPECT_EQ(pdb[0].field("target"), "127.0.0.26:1312");
    EXPECT_EQ(pdb[0].field("channel"), "3");
    EXPECT_EQ(capture.find("TX: CONTROL led").at(0).field("led"), "150");
    const auto pot = capture.find("TX: CONTROL pot").at(0);
    EXPECT_EQ(pot.field("min_db"), "40");
    EXPECT_EQ(pot.field("max_db"), "10");
    EXPECT_EQ(capture.find("TX: CONTROL incfg").at(0).field("incfg"), "0x02b3");
    EXPECT_EQ(capture.find("TX: CONTROL mref").at(0).field("index"), "5");
    EXPECT_EQ(capture.find("TX: CONTROL pot_lock").at(0).field("locked"), "true");
    // Seven sends were made above. The drain also collects any surplus datagram, so this fails on
    // too many as well as on too few.
    EXPECT_EQ(device.drain(7).size(), 7u);
}

TEST_F(ControlPacketsTest, NothingLeavesWithoutInterfaceAddressOrWithAnUnusableTarget) {
    CaptureSocket device("127.0.0.24");
    log::Capture capture;
    // No interface address has been set at this point, so every kind has to be dropped with a
    // warning of its own.
    for (const auto& c : every_kind()) run(c.send(*app, "127.0.0.24"));
    EXPECT_FALSE(device.receive(200ms)) << "sent without an interface address";
    for (const char* kind : {"incfg", "pdb", "pot", "fs", "led", "pot_lock", "mref"}) {
        const auto dropped = capture.find(std::string("TX: CONTROL ") + kind +
                                          " dropped — no active interface IP cached");
        // Some kinds have several rows in the table and therefore several warnings, so only the
        // presence of one is required.
        ASSERT_FALSE(dropped.empty()) << kind;
        EXPECT_EQ(dropped[0].level, log::Level::Warn);
        EXPECT_EQ(dropped[0].field("address"), "\"127.0.0.24\"");
    }
    capture.clear();

    // With an interface address in place, a missing source can no longer be the reason why nothing
    // is sent.
    set_interface_ip(*app, "127.0.0.1");
    // A target has to be a bare IPv4 address: IPv6, an empty string, an appended port and plain
    // text are each refused with one warning.
    for (const char* bad : {"fe80::1", "", "127.0.0.24:1312", "not an address", "[zz]"}) {
        run(state::send_control_pdb(*app, bad, 0, 5));
    }
    const auto invalid = capture.find("TX: CONTROL invalid address");
    ASSERT_EQ(invalid.size(), 5u);
    EXPECT_EQ(invalid[0].level, log::Level::Warn);
    EXPECT_EQ(invalid[0].field("address"), "\"fe80::1\"");
    EXPECT_TRUE(invalid[0].field("error"));
    // Bad targets send nothing and do not stop later sends.
    run(state::send_control_pdb(*app, "127.0.0.24", 0, 5));
    const auto d = device.receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, (Bytes{0x02, 0x02, 0x00, 0x00, 0x05}));
    // Exactly one datagram may have arrived, so none of the refused targets led to a late one.
    EXPECT_FALSE(device.receive(200ms));
}

TEST_F(ControlPacketsTest, AnInterfaceAddressTheHostDoesNotOwnSendsNothing) {
    CaptureSocket device("127.0.0.25");
    // This address comes from a range reserved for documentation, so the host is not expected to
    // own it. The send has to end in a warning that names the target, and the call still completes
    // normally.
    set_interface_ip(*app, "192.0.2.77");
    log::Capture capture;
    run(state::send_control_led(*app, "127.0.0.25", 10));
    EXPECT_FALSE(device.receive(200ms));
    const auto failed = capture.find("TX: CONTROL led send failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::Warn);
    EXPECT_EQ(failed[0].field("target"), "127.0.0.25:1312");
    EXPECT_TRUE(failed[0].field("error"));
}

}  // namespace
}  // namespace vez::test
