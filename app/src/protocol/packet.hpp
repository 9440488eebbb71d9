#pragma once
// MONITORING datagrams: decoding, the channel records a device derives from them, and the hex text
// used when a datagram is rejected.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "model/records.hpp"

namespace vez::protocol {

inline constexpr std::size_t monitoring_min_len = 115;
inline constexpr std::uint8_t monitoring_command = 3;

struct MonitoringPacket {
    std::uint16_t seq = 0;
    model::MonitoringStatus status{};

    bool operator==(const MonitoringPacket&) const = default;
};

enum class MonitoringRejection : std::uint8_t {
    TooShort,       // fewer than monitoring_min_len bytes
    NotMonitoring,  // first byte is not monitoring_command
};

// A decoded packet or the reason the datagram was rejected. Held by value: parsing allocates
// nothing.
class MonitoringParseResult {
  public:
    MonitoringParseResult(MonitoringPacket packet) : data_(packet) {}
    MonitoringParseResult(MonitoringRejection rejection) : data_(rejection) {}

    bool ok() const { return std::holds_alternative<MonitoringPacket>(data_); }
    explicit operator bool() const { return ok(); }
    const MonitoringPacket& packet() const { return std::get<MonitoringPacket>(data_); }
    MonitoringPacket& packet() { return std::get<MonitoringPacket>(data_); }
    MonitoringRejection rejection() const { return std::get<MonitoringRejection>(data_); }

  private:
    std::variant<MonitoringPacket, MonitoringRejection> data_;
};

// Decodes one datagram in place. A rejection writes its TRACE event here; callers add their own.
MonitoringParseResult parse_monitoring(std::span<const std::uint8_t> datagram);

// The channel records a device of this product shows for the status: 8 for the 8-channel
// converter, none for any other product. Link offsets are 0; the registry keeps its stored ones.
std::vector<model::ChannelState> derive_channels(const model::MonitoringStatus& status,
                                                 const model::ProductId& product);

// "02 0a ff": two lower-case hex digits per byte, single blanks between.
std::string hex_dump(std::span<const std::uint8_t> bytes);

}  // namespace vez::protocol
