/*
 * Checks the decoding of a monitoring datagram, the channel records derived from it and the hex
 * dump text. Datagram builds the raw bytes, parse_ok() turns them into a packet, and
 * derive_channels() takes that packet's status together with a product. Fields not written stay
 * zero, so each test sets just the offsets it is about. The allocation test relies on the counter
 * behind the global operator new.
 */
#include "protocol/packet.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/allocation_counter.hpp"

namespace vez::protocol {
namespace {

using model::ChannelState;
using model::ProductId;

// A MONITORING datagram written field by field at the wire offsets.
struct Datagram {
    std::vector<std::uint8_t> bytes;

    // The default of 115 bytes is the shortest length the parser accepts; the optional pot lock
    // byte would be at offset 115. Byte 0 holds the command, 3 for monitoring, and is skipped for
    // an empty datagram, which has no byte 0.
    explicit Datagram(std::size_t len = 115) : bytes(len, 0) {
        if (len > 0) bytes[0] = 3;
    }
    // at() throws for an offset past the end, so a wrong offset in a test fails instead of writing
    // outside the buffer.
    Datagram& u8(std::size_t offset, std::uint8_t v) {
        bytes.at(offset) = v;
        return *this;
    }
    // Words go out high byte first: 0xBEEF at offset 1 puts BE in byte 1 and EF in byte 2.
    Datagram& u16(std::size_t offset, std::uint16_t v) {
        bytes.at(offset) = static_cast<std::uint8_t>(v >> 8);
        bytes.at(offset + 1) = static_cast<std::uint8_t>(v & 0xFF);
        return *this;
    }
    // The cast keeps the two's complement bits, so -1 is sent as FF FF.
    Datagram& s16(std::size_t offset, std::int16_t v) {
        return u16(offset, static_cast<std::uint16_t>(v));
    }

    MonitoringParseResult parse() const { return parse_monitoring(bytes); }
};

// A failed parse is reported without ending the test, and the caller then gets a default packet,
// so packet() isn't called on a rejected result.
MonitoringPacket parse_ok(const Datagram& d) {
    const auto result = d.parse();
    EXPECT_TRUE(result.ok());
    return result.ok() ? result.packet() : MonitoringPacket{};
}

TEST(ParseMonitoring, DecodesEveryFieldAtItsOffset) {
    Datagram d;
    d.u16(1, 0xBEEF);
    for (std::uint16_t i = 0; i < 8; ++i) {
        // Low nibble: the four flags; bits 4 to 6: lfcut; bit 7: bypass; high byte: link id.
        // Channel 5 gets 0x0255, which is power and pad on, lfcut 5 and link id 2. As i stays
        // below 8, bypass is off here.
        d.u16(3 + 2 * i, static_cast<std::uint16_t>(((7 - i) << 8) | (i << 4) | (i & 0x0F)));
        // From 60000 up the values don't fit a signed word, so reading them as signed would show.
        d.u16(21 + 2 * i, static_cast<std::uint16_t>(60000 + i));
        d.s16(37 + 2 * i, static_cast<std::int16_t>(-1000 * i - 1));
        d.s16(53 + 2 * i, static_cast<std::int16_t>(-256 * i));
        d.s16(69 + 2 * i, static_cast<std::int16_t>(128 * i - 32768));
        // Each channel has two signed bytes, minimum then maximum. Channel 0 sends F6 and 14 for
        // -10 and 20.
        d.u8(85 + 2 * i, static_cast<std::uint8_t>(-10 - static_cast<int>(i)));
        d.u8(86 + 2 * i, static_cast<std::uint8_t>(20 + i));
    }
    d.u16(19, 0xA5C3);
    d.s16(101, -4608).s16(103, -1536).s16(105, 15360);
    d.u8(107, 2).u8(108, 0x77).u8(109, 55).u8(110, 1).u8(111, 8).u8(112, 9).u16(113, 0xABCD);

    const MonitoringPacket packet = parse_ok(d);
    EXPECT_EQ(packet.seq, 0xBEEF);

    model::MonitoringStatus expected;
    for (std::uint8_t i = 0; i < 8; ++i) {
        expected.incfg[i] = model::InputConfig{
            .power = (i & 1) != 0,
            .phantom = (i & 2) != 0,
            .pad = (i & 4) != 0,
            .phase = (i & 8) != 0,
            .lfcut = static_cast<std::uint8_t>(i & 7),
            .bypass = false,
            .link_id = static_cast<std::uint8_t>(7 - i),
        };
        expected.pr[i] = static_cast<std::uint16_t>(60000 + i);
        expected.pdb[i] = static_cast<std::int16_t>(-1000 * i - 1);
        expected.mp[i] = static_cast<std::int16_t>(-256 * i);
        expected.mh[i] = static_cast<std::int16_t>(128 * i - 32768);
        expected.pot[i] =
            model::PotRange{static_cast<std::int8_t>(-10 - i), static_cast<std::int8_t>(20 + i)};
    }
    // 0xA5C3: low byte C3 -> overload 0,1 and adc_select 2,3; high byte A5 -> overload 4,6,
    // adc_select 5,7.
    expected.insta.overload = {true, true, false, false, true, false, true, false};
    expected.insta.adc_select = {false, false, true, true, false, true, false, true};
    expected.mref = {-4608, -1536, 15360};
    expected.fs = 2;
    expected.wch = 0x77;
    expected.led = 55;
    expected.firmware = {1, 8, 9};
    expected.err = 0xABCD;
    // The datagram ends at byte 114, so there is no pot lock byte and the flag stays off.
    expected.pot_lock = false;
    EXPECT_EQ(packet.status, expected);
}

// The length is judged first: ten bytes with command 2 are TooShort, not NotMonitoring. The last
// row shows that the whole command byte counts, as 0x83 differs from 3 just in its top bit.
TEST(ParseMonitoring, RejectsShortDatagramsBeforeLookingAtTheCommand) {
    struct Case {
        std::size_t len;
        std::uint8_t first;
        MonitoringRejection expected;
    };
    for (const Case& c :
         {Case{0, 3, MonitoringRejection::TooShort}, Case{10, 2, MonitoringRejection::TooShort},
          Case{114, 3, MonitoringRejection::TooShort},
          Case{115, 2, MonitoringRejection::NotMonitoring},
          Case{1500, 0x83, MonitoringRejection::NotMonitoring}}) {
        Datagram d(c.len);
        // u8() would throw on the empty datagram.
        if (c.len > 0) d.u8(0, c.first);
        const auto result = d.parse();
        ASSERT_FALSE(result.ok()) << "len " << c.len;
        EXPECT_EQ(result.rejection(), c.expected) << "len " << c.len;
    }
}

// Byte 115 locks the pots when it has any bit set, so 0x80 counts as well as 0x01. In the last row
// the 0xFF bytes after a zero don't lock them.
TEST(ParseMonitoring, PotLockOnlyFromTheOptionalByteAndTrailingBytesIgnored) {
    struct Case {
        std::vector<std::uint8_t> tail;
        bool locked;
    };
    const Datagram base;
    for (const Case& c : {Case{{}, false}, Case{{0x01}, true}, Case{{0x00}, false},
                          Case{{0x80}, true}, Case{{0x00, 0xFF, 0xFF}, false}}) {
        Datagram d = base;
        d.bytes.insert(d.bytes.end(), c.tail.begin(), c.tail.end());
        const MonitoringPacket packet = parse_ok(d);
        EXPECT_EQ(packet.status.pot_lock, c.locked) << "tail size " << c.tail.size();
        // With the flag cleared, the status has to equal a default one, which proves that the tail
        // bytes leak into no other field.
        model::MonitoringStatus rest = packet.status;
        rest.pot_lock = false;
        EXPECT_EQ(rest, model::MonitoringStatus{});
    }
}

// In 0x03A5 the low nibble 5 sets power and pad, the high nibble A gives lfcut 2 with bypass on,
// and the high byte gives link id 3. 0xFF7F sets the four flags and lfcut 7, leaves bypass off and
// shows that the link id is unsigned.
TEST(ParseMonitoring, InputConfigWordSplitsIntoFlags) {
    const MonitoringPacket packet = parse_ok(Datagram().u16(3, 0x03A5).u16(5, 0xFF7F));
    EXPECT_EQ(packet.status.incfg[0], (model::InputConfig{true, false, true, false, 2, true, 3}));
    EXPECT_EQ(packet.status.incfg[1], (model::InputConfig{true, true, true, true, 7, false, 255}));
}

// Within each byte the low nibble is overload and the high nibble adc_select. The low byte covers
// channels 0 to 3 and the high byte channels 4 to 7, so 0x0F00 is overload on the upper four.
TEST(ParseMonitoring, InputStatusNibblesMapToChannels) {
    const std::array<bool, 8> none{};
    const std::array<bool, 8> low{true, true, true, true, false, false, false, false};
    const std::array<bool, 8> high{false, false, false, false, true, true, true, true};

    auto insta = parse_ok(Datagram().u16(19, 0x0F00)).status.insta;
    EXPECT_EQ(insta.overload, high);
    EXPECT_EQ(insta.adc_select, none);

    insta = parse_ok(Datagram().u16(19, 0x00F0)).status.insta;
    EXPECT_EQ(insta.overload, none);
    EXPECT_EQ(insta.adc_select, low);
}

TEST(ParseMonitoring, DecodingAllocatesNothing) {
    // Built before the counting starts, because its vector allocates.
    const Datagram d = Datagram(116).u16(1, 7).u8(115, 1);
    const AllocationCount start = allocations();
    // A known allocation proves that the counter is at work; without it, a counter that never
    // moved would let the zero check below pass.
    auto probe = std::make_unique<int>(1);
    ASSERT_GT(allocations(), start) << "allocation counter is not installed";
    const AllocationCount before = allocations();
    const auto result = d.parse();
    EXPECT_EQ(allocations() - before, 0U);
    EXPECT_TRUE(result.ok());
}

// Gains lose their lowest bit: 513 gives 512 and -32767 gives -32768. Meters are divided by 256,
// so 0xFA00 (-1536) is -6.0 and 384 is 1.5, while 0x8000 means no reading. Pot limits are
// multiplied by 256: 0xF4 (-12) gives -3072.
TEST(DeriveChannels, BuildsEightChannelsFromTheStatusAlone) {
    Datagram d;
    d.u16(3, 0x03A5).u16(19, 0x0002 | 0x0100);  // overload on channels 1 and 4
    d.s16(37, 513).u16(39, 0x8001).s16(41, -32768).s16(43, -6);
    d.u16(53, 0xFA00).u16(55, 0x8000).s16(57, 1);
    d.u16(69, 0x8000).s16(71, 384);
    d.u8(85, 0xF4).u8(86, 0x00).u8(87, 0x28).u8(88, 0x0A).u8(89, 0x80).u8(90, 0x7F);
    const MonitoringPacket packet = parse_ok(d);

    // The status keeps the raw gains; only the channel records drop the lowest bit.
    EXPECT_EQ(packet.status.pdb[0], 513);
    EXPECT_EQ(packet.status.pdb[1], -32767);

    const auto channels = derive_channels(packet.status, ProductId::known(ProductId::Kind::QmKv8p));
    ASSERT_EQ(channels.size(), 8U);

    ChannelState c0;
    c0.power = true;
    c0.pad = true;
    c0.lfcut = 2;
    c0.bypass = true;
    c0.link_id = 3;
    c0.pdb = 512;
    c0.pot_min_pdb = -3072;
    c0.pot_max_pdb = 0;
    c0.meter_peak = -6.0F;
    c0.meter_hold = std::nullopt;
    EXPECT_EQ(channels[0], c0);

    EXPECT_EQ(channels[1].pdb, -32768);
    // A minimum above the maximum is passed on in the order received (40 and 10 times 256),
    // neither swapped nor rejected.
    EXPECT_EQ(channels[1].pot_min_pdb, 10240);
    EXPECT_EQ(channels[1].pot_max_pdb, 2560);
    EXPECT_EQ(channels[1].meter_peak, std::nullopt);
    EXPECT_EQ(channels[1].meter_hold, 1.5F);
    EXPECT_TRUE(channels[1].overload);
    EXPECT_EQ(channels[2].pdb, -32768);
    EXPECT_EQ(channels[2].pot_min_pdb, -32768);
    EXPECT_EQ(channels[2].pot_max_pdb, 32512);
    EXPECT_EQ(channels[2].meter_peak, 1.0F / 256.0F);
    EXPECT_EQ(channels[3].pdb, -6);
    EXPECT_TRUE(channels[4].overload);
    EXPECT_FALSE(channels[5].overload);
    for (const ChannelState& ch : channels) EXPECT_EQ(ch.link_offset_pdb, 0);
}

// The product alone decides here: the status has channel 0 powered, and the list is still empty.
TEST(DeriveChannels, OtherProductsGetNoChannels) {
    const auto status = parse_ok(Datagram().u16(3, 0x0101)).status;
    for (const ProductId& product :
         {ProductId::known(ProductId::Kind::QmLx4p), ProductId::known(ProductId::Kind::QmP5K5),
          ProductId::known(ProductId::Kind::QmDu), ProductId::unknown(""),
          ProductId::unknown("KV8X")}) {
        EXPECT_TRUE(derive_channels(status, product).empty());
    }
}

TEST(HexDump, LowerCasePairsJoinedBySingleBlanks) {
    EXPECT_EQ(hex_dump(std::vector<std::uint8_t>{0x02, 0x0A, 0xFF}), "02 0a ff");
    EXPECT_EQ(hex_dump({}), "");
    EXPECT_EQ(hex_dump(std::vector<std::uint8_t>{0x00}), "00");

    std::vector<std::uint8_t> sixteen(16);
    // Steps of 17 give bytes with two equal digits, 00 to ff, so each hexadecimal digit appears.
    // The text has 32 digits and 15 blanks, 47 characters in all, with none at the end.
    for (std::size_t i = 0; i < sixteen.size(); ++i) sixteen[i] = static_cast<std::uint8_t>(i * 17);
    const std::string text = hex_dump(sixteen);
    EXPECT_EQ(text.size(), 47U);
    EXPECT_EQ(text, "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff");
}

}  // namespace
}  // namespace vez::protocol
