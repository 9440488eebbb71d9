/*
 * Turns one raw MONITORING datagram into a status record and that record into per-channel values.
 * parse_monitoring checks length and command byte before it reads any field, because the
 * big-endian helpers below index the span without bounds checks. derive_channels then works on the
 * decoded status alone, converting units and marking absent meter readings. Nothing here keeps
 * state between calls.
 */
#include "protocol/packet.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::protocol {

namespace {

constexpr std::int16_t no_reading = -32768;

// The caller guarantees that offset + 1 lies inside the span. The high byte comes first: 0x01 0x2C
// gives 0x012C, which is 300.
std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// Reinterprets the same 16 bits as two's complement, so the bytes 0xFF 0x00 give -256 rather than
// 65280.
std::int16_t be16s(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int16_t>(be16(bytes, offset));
}

bool bit(std::uint16_t word, unsigned index) {
    return ((word >> index) & 1U) != 0;
}

model::InputConfig decode_incfg(std::uint16_t word) {
    return model::InputConfig{
        .power = bit(word, 0),
        .phantom = bit(word, 1),
        .pad = bit(word, 2),
        .phase = bit(word, 3),
        .lfcut = static_cast<std::uint8_t>((word >> 4) & 0x07U),
        .bypass = bit(word, 7),
        .link_id = static_cast<std::uint8_t>(word >> 8),
    };
}

// Channels 0–3 sit in the low byte, channels 4–7 in the high byte; in each byte the low nibble
// holds the overload flags and the high nibble the adc_select flags.
model::InputStatus decode_insta(std::uint16_t word) {
    model::InputStatus status;
    for (unsigned i = 0; i < 8; ++i) {
        // Channels 4 to 7 skip the low byte's upper nibble: channel 5 gets base 9, so its overload
        // flag is bit 9 and its adc_select flag is bit 13.
        const unsigned base = i < 4 ? i : i + 4;
        status.overload[i] = bit(word, base);
        status.adc_select[i] = bit(word, base + 4);
    }
    return status;
}

std::optional<float> meter_db(std::int16_t raw) {
    // The lowest 16-bit value means that there is no reading. Without this test it would be
    // divided like the rest and show up as -128.0 dB.
    if (raw == no_reading) return std::nullopt;
    // Raw values count 1/256 dB steps, so -5120 becomes -20.0.
    return static_cast<float>(raw) / 256.0F;
}

std::int16_t whole_db_to_pdb(std::int8_t db) {
    // The product fits 16 bits for the whole int8_t range: -128 gives -32768 and 127 gives 32512.
    return static_cast<std::int16_t>(db * 256);
}

}  // namespace

MonitoringParseResult parse_monitoring(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < monitoring_min_len) {
        VEZ_TRACE(log::targets::packet, "Packet too short for MONITORING", {"len", datagram.size()},
                  {"expected", monitoring_min_len});
        return MonitoringRejection::TooShort;
    }
    if (datagram[0] != monitoring_command) {
        char cmd[5];
        // Exactly four characters are written, such as "0x07", and no terminator, which is why the
        // log call passes a view of length 4.
        fmt::format_to_n(cmd, sizeof cmd, "0x{:02x}", datagram[0]);
        VEZ_TRACE(log::targets::packet, "Not a MONITORING packet",
                  {"cmd", std::string_view(cmd, 4)});
        return MonitoringRejection::NotMonitoring;
    }

    MonitoringPacket packet;
    packet.seq = be16(datagram, 1);
    model::MonitoringStatus& s = packet.status;
    for (std::size_t i = 0; i < 8; ++i) {
        s.incfg[i] = decode_incfg(be16(datagram, 3 + 2 * i));
        s.pr[i] = be16(datagram, 21 + 2 * i);
        s.pdb[i] = be16s(datagram, 37 + 2 * i);
        s.mp[i] = be16s(datagram, 53 + 2 * i);
        s.mh[i] = be16s(datagram, 69 + 2 * i);
        // Each channel has two adjacent signed bytes, minimum first, in whole dB. Channel 7 reads
        // bytes 99 and 100, just before mref starts at 101.
        s.pot[i] = model::PotRange{static_cast<std::int8_t>(datagram[85 + 2 * i]),
                                   static_cast<std::int8_t>(datagram[86 + 2 * i])};
    }
    s.insta = decode_insta(be16(datagram, 19));
    for (std::size_t i = 0; i < 3; ++i) s.mref[i] = be16s(datagram, 101 + 2 * i);
    s.fs = datagram[107];
    s.wch = datagram[108];
    s.led = datagram[109];
    s.firmware = model::FirmwareVersion{datagram[110], datagram[111], datagram[112]};
    s.err = be16(datagram, 113);
    // The minimum length of 115 ends with err at bytes 113 and 114. Byte 115 exists only in longer
    // datagrams, so the size test has to come first; a datagram without it reads as unlocked.
    s.pot_lock = datagram.size() > monitoring_min_len && datagram[115] != 0;
    return packet;
}

std::vector<model::ChannelState> derive_channels(const model::MonitoringStatus& status,
                                                 const model::ProductId& product) {
    std::vector<model::ChannelState> channels;
    if (product.kind != model::ProductId::Kind::QmKv8p) return channels;
    channels.reserve(8);
    for (std::size_t i = 0; i < 8; ++i) {
        const model::InputConfig& cfg = status.incfg[i];
        channels.push_back(model::ChannelState{
            .power = cfg.power,
            .phantom = cfg.phantom,
            .pad = cfg.pad,
            .phase = cfg.phase,
            .lfcut = cfg.lfcut,
            .bypass = cfg.bypass,
            .link_id = cfg.link_id,
            .link_offset_pdb = 0,
            // Clearing the lowest bit also turns -32767 into -32768, i.e. off.
            .pdb = static_cast<std::int16_t>(static_cast<std::uint16_t>(status.pdb[i]) & 0xFFFEU),
            .pot_min_pdb = whole_db_to_pdb(status.pot[i].min_db),
            .pot_max_pdb = whole_db_to_pdb(status.pot[i].max_db),
            .meter_peak = meter_db(status.mp[i]),
            .meter_hold = meter_db(status.mh[i]),
            .overload = status.insta.overload[i],
        });
    }
    return channels;
}

std::string hex_dump(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    if (bytes.empty()) return out;
    // Each byte takes two digits and a blank, less the blank after the last: three bytes need 8
    // characters. The empty case has returned already, since 0 * 3 - 1 would wrap to a huge size.
    // Filling with blanks leaves only the digits to write.
    out.resize(bytes.size() * 3 - 1, ' ');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[3 * i] = digits[bytes[i] >> 4];
        out[3 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace vez::protocol
