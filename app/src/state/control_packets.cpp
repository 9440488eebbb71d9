/*
 * Builds five-byte CONTROL packets and sends them to a device over UDP. Each sender gets its bytes
 * from the matching builder and awaits one shared delivery routine, which needs a cached interface
 * address, parses the target, sends, and logs a drop or failure. Some builders first bring their
 * arguments into range or order, so the bytes can differ from what the caller passed. The senders
 * return no result, so a failed send shows only in the log.
 */
#include "state/control_packets.hpp"

#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "network/udp_sender.hpp"

namespace vez::state {

namespace asio = boost::asio;
using log::targets::state;

namespace {

constexpr std::uint8_t COMMAND_CONTROL = 0x02;

// Every packet has the same five bytes; kinds with a shorter payload pass zero for the rest.
ControlPacket packet(std::uint8_t sub, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4) {
    return {COMMAND_CONTROL, sub, b2, b3, b4};
}

// The high byte goes first: 0x1234 is sent as 0x12, 0x34.
ControlPacket packet16(std::uint8_t sub, std::uint8_t b2, std::uint16_t value) {
    return packet(sub, b2, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value));
}

// The two log messages that differ per packet kind, so that `deliver` can serve all of them.
struct ControlKind {
    std::string_view dropped;
    std::string_view send_failed;
};

constexpr ControlKind INCFG{"TX: CONTROL incfg dropped — no active interface IP cached",
                            "TX: CONTROL incfg send failed"};
constexpr ControlKind PDB{"TX: CONTROL pdb dropped — no active interface IP cached",
                          "TX: CONTROL pdb send failed"};
constexpr ControlKind POT{"TX: CONTROL pot dropped — no active interface IP cached",
                          "TX: CONTROL pot send failed"};
constexpr ControlKind FS{"TX: CONTROL fs dropped — no active interface IP cached",
                         "TX: CONTROL fs send failed"};
constexpr ControlKind LED{"TX: CONTROL led dropped — no active interface IP cached",
                          "TX: CONTROL led send failed"};
constexpr ControlKind POT_LOCK{"TX: CONTROL pot_lock dropped — no active interface IP cached",
                               "TX: CONTROL pot_lock send failed"};
constexpr ControlKind MREF{"TX: CONTROL mref dropped — no active interface IP cached",
                           "TX: CONTROL mref send failed"};

// Logged for every unusable address, since `control_target` drops the parser's own error code.
constexpr std::string_view ADDRESS_SYNTAX_ERROR = "invalid socket address syntax";

// "a.b.c.d" or "[v6]" followed by the CONTROL port; anything else is no socket address.
std::optional<asio::ip::udp::endpoint> control_target(std::string_view address) {
    boost::system::error_code ec;
    if (!address.empty() && address.front() == '[') {
        // The length test keeps `size() - 2` below from wrapping. "[]" passes it but then fails to
        // parse as an empty address.
        if (address.size() < 2 || address.back() != ']') return std::nullopt;
        const auto v6 = asio::ip::make_address_v6(address.substr(1, address.size() - 2), ec);
        if (ec) return std::nullopt;
        return asio::ip::udp::endpoint(v6, CONTROL_PORT);
    }
    const auto v4 = asio::ip::make_address_v4(address, ec);
    if (ec) return std::nullopt;
    return asio::ip::udp::endpoint(v4, CONTROL_PORT);
}

// The shared send procedure. Gives the target text after a successful send, nothing after a
// logged drop or failure.
asio::awaitable<std::optional<std::string>> deliver(const AppState& app, std::string_view address,
                                                    const ControlKind& kind,
                                                    const ControlPacket& bytes) {
    // This is a copy, so a change of interface during the send does not affect this packet. It is
    // tested before the address: with no interface, a malformed address is logged as a drop.
    // Dropped packets are not queued.
    const auto local = app.active_interface_ip();
    if (!local) {
        VEZ_WARN(state, kind.dropped, {"address", address});
        co_return std::nullopt;
    }
    const auto target = control_target(address);
    if (!target) {
        VEZ_WARN(state, "TX: CONTROL invalid address", {"address", address},
                 {"error", log::error(ADDRESS_SYNTAX_ERROR)});
        co_return std::nullopt;
    }
    // `address` is only a view and is read up to this point and in the logs, so the caller must
    // keep its text alive until the awaited call ends.
    std::string target_text = fmt::format("{}:{}", address, CONTROL_PORT);
    const auto ec = co_await network::send_udp(*local, *target, bytes);
    if (ec) {
        VEZ_WARN(state, kind.send_failed, {"target", log::display(target_text)},
                 {"error", log::error(ec)});
        co_return std::nullopt;
    }
    co_return target_text;
}

}  // namespace

// Packs the switches into the low byte and the link id into the high byte. Power, pad, lfcut 3 and
// link id 2 give 0x01 + 0x04 + 0x30 + 0x200 = 0x0235.
std::uint16_t incfg_word(const model::ChannelState& c) {
    std::uint16_t word = 0;
    word |= c.power ? 0x01 : 0;
    word |= c.phantom ? 0x02 : 0;
    word |= c.pad ? 0x04 : 0;
    word |= c.phase ? 0x08 : 0;
    // The mask confines lfcut to bits 4 to 6; without it a value of 8 would set bit 7, which
    // belongs to bypass.
    word |= static_cast<std::uint16_t>((c.lfcut & 0x07) << 4);
    word |= c.bypass ? 0x80 : 0;
    word |= static_cast<std::uint16_t>(c.link_id << 8);
    return word;
}

ControlPacket build_incfg_packet(std::uint8_t channel, std::uint16_t word) {
    return packet16(0x01, channel, word);
}

ControlPacket build_pdb_packet(std::uint8_t channel, std::int16_t pdb) {
    // Zero is never sent: it goes out as 1. Other values keep their two's-complement bits, so -2
    // becomes 0xff, 0xfe.
    const std::int16_t sent = pdb == 0 ? std::int16_t{1} : pdb;
    return packet16(0x02, channel, static_cast<std::uint16_t>(sent));
}

// Accepts the limits in either order and sends the lower one first: 5 and -3 go out as 0xfd (-3),
// 0x05.
ControlPacket build_pot_packet(std::uint8_t channel, std::int8_t min_db, std::int8_t max_db) {
    const std::int8_t lo = min_db < max_db ? min_db : max_db;
    const std::int8_t hi = min_db < max_db ? max_db : min_db;
    return packet(0x03, channel, static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi));
}

ControlPacket build_fs_packet(std::uint8_t fs) { return packet(0x04, fs, 0, 0); }

// Values above 100 are sent as 100.
ControlPacket build_led_packet(std::uint8_t led) {
    return packet(0x05, led > 100 ? std::uint8_t{100} : led, 0, 0);
}

ControlPacket build_pot_lock_packet(bool locked) { return packet(0x06, locked ? 1 : 0, 0, 0); }

// An index above 2 is sent as 2; the signed value travels as its two's-complement bits, high byte
// first.
ControlPacket build_mref_packet(std::uint8_t index, std::int16_t value) {
    return packet16(0x07, index > 2 ? std::uint8_t{2} : index, static_cast<std::uint16_t>(value));
}

asio::awaitable<void> send_control_incfg(const AppState& app, std::string_view address,
                                         std::uint8_t channel, std::uint16_t word) {
    // The temporary packet lives until the co_await expression is complete, so `deliver` can take
    // it by reference. An empty result has already been logged there.
    const auto target = co_await deliver(app, address, INCFG, build_incfg_packet(channel, word));
    if (target) {
        VEZ_DEBUG(state, "TX: CONTROL incfg", {"target", log::display(*target)},
                  {"channel", channel}, {"incfg", log::display(fmt::format("0x{:04x}", word))});
    }
}

asio::awaitable<void> send_control_pdb(const AppState& app, std::string_view address,
                                       std::uint8_t channel, std::int16_t pdb) {
    // Kept in a variable because the log below prints the bytes sent, not the argument: a pdb of 0
    // appears as 0x0001.
    const ControlPacket bytes = build_pdb_packet(channel, pdb);
    const auto target = co_await deliver(app, address, PDB, bytes);
    if (target) {
        VEZ_DEBUG(state, "TX: CONTROL pdb", {"target", log::display(*target)},
                  {"channel", channel},
                  {"pdb", log::display(fmt::format("0x{:02x}{:02x}", bytes[3], bytes[4]))});
    }
}

asio::awaitable<void> send_control_pot(const AppState& app, std::string_view address,
                                       std::uint8_t channel, std::int8_t min_db,
                                       std::int8_t max_db) {
    const auto target =
        co_await deliver(app, address, POT, build_pot_packet(channel, min_db, max_db));
    if (target) {
        // These are the arguments in the caller's order, while the packet holds them sorted.
        VEZ_DEBUG(state, "TX: CONTROL pot", {"target", log::display(*target)},
                  {"channel", channel}, {"min_db", min_db}, {"max_db", max_db});
    }
}

asio::awaitable<void> send_control_fs(const AppState& app, std::string_view address,
                                      std::uint8_t fs) {
    const auto target = co_await deliver(app, address, FS, build_fs_packet(fs));
    if (target) {
        VEZ_DEBUG(state, "TX: CONTROL fs", {"target", log::display(*target)}, {"fs", fs});
    }
}

asio::awaitable<void> send_control_led(const AppState& app, std::string_view address,
                                       std::uint8_t led) {
    const auto target = co_await deliver(app, address, LED, build_led_packet(led));
    if (target) {
        // Logs the requested value; for 150 the packet itself carries 100.
        VEZ_DEBUG(state, "TX: CONTROL led", {"target", log::display(*target)}, {"led", led});
    }
}

asio::awaitable<void> send_control_pot_lock(const AppState& app, std::string_view address,
                                            bool locked) {
    const auto target = co_await deliver(app, address, POT_LOCK, build_pot_lock_packet(locked));
    if (target) {
        VEZ_DEBUG(state, "TX: CONTROL pot_lock", {"target", log::display(*target)},
                  {"locked", locked});
    }
}

asio::awaitable<void> send_control_mref(const AppState& app, std::string_view address,
                                        std::uint8_t index, std::int16_t value) {
    const auto target = co_await deliver(app, address, MREF, build_mref_packet(index, value));
    if (target) {
        // Index and value are logged as passed in, before the builder's limit on the index.
        VEZ_DEBUG(state, "TX: CONTROL mref", {"target", log::display(*target)}, {"index", index},
                  {"value", value});
    }
}

}  // namespace vez::state
