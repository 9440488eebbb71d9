/*
 * Tests the decoder by a round trip: parse_monitoring turns the bytes into a packet, encode
 * rebuilds the wire image from it, and the two are compared byte for byte. The hex dump is checked
 * before any rejection, so short and foreign input covers it too. Only a decoded packet goes on to
 * the channel checks, which compare derived values with the raw status. A failed check aborts, so
 * later steps can rely on earlier ones.
 */
#pragma once
// Fuzz entry for MONITORING decoding: any bytes are either rejected for the right reason or decode
// losslessly (re-encoding the status gives back the first 115 bytes), and the derived channels and
// the hex dump agree with the raw bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "check.hpp"
#include "protocol/packet.hpp"

namespace vez::fuzz {

namespace monitoring_detail {

using Wire = std::array<std::uint8_t, protocol::monitoring_min_len>;

// High byte first: 0x1234 is stored as 0x12, 0x34.
inline void put16(Wire& wire, std::size_t offset, std::uint16_t value) {
    wire[offset] = static_cast<std::uint8_t>(value >> 8);
    wire[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Written from the datagram layout, independently of the decoder.
inline Wire encode(const protocol::MonitoringPacket& packet) {
    const model::MonitoringStatus& s = packet.status;
    Wire wire{};
    wire[0] = protocol::monitoring_command;
    put16(wire, 1, packet.seq);
    std::uint16_t insta = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const model::InputConfig& c = s.incfg[i];
        // A larger value would spill into the bypass bit when shifted by 4 below.
        check(c.lfcut <= 7, "lfcut fits in three bits");
        // Link id fills the high byte and the flags the low one: link_id 2, lfcut 5 and power
        // alone give 0x0251.
        put16(wire, 3 + 2 * i,
              static_cast<std::uint16_t>((c.link_id << 8) | (c.bypass << 7) | (c.lfcut << 4) |
                                         (c.phase << 3) | (c.pad << 2) | (c.phantom << 1) |
                                         (c.power ? 1 : 0)));
        // Each byte of this word serves four channels, overload in its low nibble and adc_select
        // in its high one. Channel 5 has base 9, so its overload is bit 9 and its adc_select bit
        // 13.
        const unsigned base = i < 4 ? static_cast<unsigned>(i) : static_cast<unsigned>(i) + 4;
        insta = static_cast<std::uint16_t>(insta | (s.insta.overload[i] << base) |
                                           (s.insta.adc_select[i] << (base + 4)));
        put16(wire, 21 + 2 * i, s.pr[i]);
        // The cast keeps the two's complement bits of a negative value: -2 goes out as 0xFFFE.
        put16(wire, 37 + 2 * i, static_cast<std::uint16_t>(s.pdb[i]));
        put16(wire, 53 + 2 * i, static_cast<std::uint16_t>(s.mp[i]));
        put16(wire, 69 + 2 * i, static_cast<std::uint16_t>(s.mh[i]));
        wire[85 + 2 * i] = static_cast<std::uint8_t>(s.pot[i].min_db);
        wire[86 + 2 * i] = static_cast<std::uint8_t>(s.pot[i].max_db);
    }
    put16(wire, 19, insta);
    for (std::size_t i = 0; i < 3; ++i)
        put16(wire, 101 + 2 * i, static_cast<std::uint16_t>(s.mref[i]));
    wire[107] = s.fs;
    wire[108] = s.wch;
    wire[109] = s.led;
    wire[110] = s.firmware.major;
    wire[111] = s.firmware.minor;
    wire[112] = s.firmware.patch;
    put16(wire, 113, s.err);
    return wire;
}

inline void check_channels(const model::MonitoringStatus& status) {
    using model::ProductId;
    const auto channels =
        protocol::derive_channels(status, ProductId::known(ProductId::Kind::QmKv8p));
    check(channels.size() == 8, "the 8-channel converter gets 8 channels");
    for (std::size_t i = 0; i < 8; ++i) {
        const model::ChannelState& ch = channels[i];
        // Setting bit 0 on both sides leaves the other bits to compare, so a raw 257 must give 256
        // and a raw -1 must give -2.
        check((ch.pdb & 1) == 0 && (ch.pdb | 1) == (status.pdb[i] | 1),
              "channel gain is the raw gain without bit 0");
        check(ch.pot_min_pdb == status.pot[i].min_db * 256 &&
                  ch.pot_max_pdb == status.pot[i].max_db * 256,
              "pot range in 1/256 dB, as sent");
        check(ch.meter_peak.has_value() == (status.mp[i] != -32768),
              "peak absent only for no reading");
        check(ch.meter_hold.has_value() == (status.mh[i] != -32768),
              "hold absent only for no reading");
        // Exact comparison is sound here: a 16-bit value divided by 256 fits a float without
        // rounding, so a raw -640 is exactly -2.5 dB.
        check(!ch.meter_peak || *ch.meter_peak * 256.0F == static_cast<float>(status.mp[i]),
              "peak in dB");
        check(ch.overload == status.insta.overload[i] && ch.link_id == status.incfg[i].link_id &&
                  ch.lfcut == status.incfg[i].lfcut && ch.link_offset_pdb == 0,
              "channel flags from the status");
    }
    check(protocol::derive_channels(status, ProductId::known(ProductId::Kind::QmDu)).empty(),
          "other products get no channels");
}

inline void check_hex_dump(std::span<const std::uint8_t> bytes) {
    const std::string text = protocol::hex_dump(bytes);
    // Two digits per byte plus a blank between neighbours: 3 bytes give 8 characters. Empty input
    // needs its own case, since 0 * 3 - 1 would wrap. This check also keeps the indexing below
    // within the text.
    check(text.size() == (bytes.empty() ? 0 : bytes.size() * 3 - 1), "hex dump length");
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        check(text[3 * i] == digits[bytes[i] >> 4] && text[3 * i + 1] == digits[bytes[i] & 0x0F],
              "hex digits");
        check(i + 1 == bytes.size() || text[3 * i + 2] == ' ', "single blank between bytes");
    }
}

}  // namespace monitoring_detail

inline int parse_monitoring_entry(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const protocol::MonitoringParseResult result = protocol::parse_monitoring(bytes);
    monitoring_detail::check_hex_dump(bytes.first(std::min<std::size_t>(size, 16)));

    // Length is tested before the command byte, so a short datagram must report TooShort whatever
    // its first byte is, and data[0] is not read from empty input.
    if (size < protocol::monitoring_min_len) {
        check(!result.ok() && result.rejection() == protocol::MonitoringRejection::TooShort,
              "short datagram rejected");
        return 0;
    }
    if (data[0] != protocol::monitoring_command) {
        check(!result.ok() && result.rejection() == protocol::MonitoringRejection::NotMonitoring,
              "foreign command rejected");
        return 0;
    }
    check(result.ok(), "datagram of the right length and command decodes");
    const protocol::MonitoringPacket& packet = result.packet();
    const monitoring_detail::Wire wire = monitoring_detail::encode(packet);
    // encode fills all 115 bytes, so a bit the decoder dropped or moved shows up as a difference.
    check(std::memcmp(wire.data(), data, wire.size()) == 0,
          "decoding keeps every bit of the first 115 bytes");
    // The optional byte sits at index 115. A datagram of exactly 115 bytes must decode as
    // unlocked, and any non-zero value there means locked.
    check(packet.status.pot_lock ==
              (size > protocol::monitoring_min_len && data[protocol::monitoring_min_len] != 0),
          "pot lock only from the optional byte");
    monitoring_detail::check_channels(packet.status);
    return 0;
}

}  // namespace vez::fuzz
