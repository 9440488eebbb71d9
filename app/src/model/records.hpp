/*
 * Defines the value types that the network code fills and the JSON writer reads. They nest: a
 * Device may hold a MonitoringStatus and has a list of ChannelState, and a StateSnapshot gathers
 * devices and interfaces. The defaulted equality compares every member, so two Devices that differ
 * only in last_seen are unequal. Some records are built by position, which makes the order of
 * their fields matter.
 */
#pragma once
// The records every module exchanges. Plain values: a copy shares nothing with its source.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vez::model {

// UTC wall-clock time with nanosecond precision.
using UtcTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The cast gives the clock's reading the fixed nanosecond type whatever the clock's own tick is;
// it adds no precision.
inline UtcTime utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// An empty meter value means that there is no reading, which differs from a reading of 0.
struct ChannelState {
    bool power = false;
    bool phantom = false;
    bool pad = false;
    bool phase = false;
    std::uint8_t lfcut = 0;
    bool bypass = false;
    std::uint8_t link_id = 0;
    std::int16_t link_offset_pdb = 0;
    std::int16_t pdb = 0;
    std::int16_t pot_min_pdb = 0;
    std::int16_t pot_max_pdb = 0;
    std::optional<float> meter_peak;
    std::optional<float> meter_hold;
    bool overload = false;

    bool operator==(const ChannelState&) const = default;
};

// Product family. `Unknown` carries the upper-cased model word (possibly empty).
struct ProductId {
    enum class Kind : std::uint8_t { QmKv8p, QmLx4p, QmP5K5, QmDu, Unknown };
    Kind kind = Kind::Unknown;
    std::string unknown_model;  // only for Kind::Unknown

    // Leaves the model word empty; equality compares it too, so a stray word would make two equal
    // kinds differ.
    static ProductId known(Kind k) { return ProductId{k, {}}; }
    static ProductId unknown(std::string model) { return ProductId{Kind::Unknown, std::move(model)}; }

    bool operator==(const ProductId&) const = default;
};

// Has the same seven fields as the start of ChannelState, but is a separate type with no
// conversion between them here.
struct InputConfig {
    bool power = false;
    bool phantom = false;
    bool pad = false;
    bool phase = false;
    std::uint8_t lfcut = 0;
    bool bypass = false;
    std::uint8_t link_id = 0;

    bool operator==(const InputConfig&) const = default;
};

struct InputStatus {
    std::array<bool, 8> overload{};
    std::array<bool, 8> adc_select{};

    bool operator==(const InputStatus&) const = default;
};

// Whole numbers from -128 to 127.
struct PotRange {
    std::int8_t min_db = 0;
    std::int8_t max_db = 0;

    bool operator==(const PotRange&) const = default;
};

struct FirmwareVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t patch = 0;

    bool operator==(const FirmwareVersion&) const = default;
};

// A default-made status is all zeros and looks like a real one, so absence is expressed by the
// empty optional in Device instead. Note that mref has three entries where the other arrays have
// eight.
struct MonitoringStatus {
    std::array<InputConfig, 8> incfg{};
    InputStatus insta{};
    std::array<std::uint16_t, 8> pr{};
    std::array<std::int16_t, 8> pdb{};
    std::array<std::int16_t, 8> mp{};
    std::array<std::int16_t, 8> mh{};
    std::array<PotRange, 8> pot{};
    std::array<std::int16_t, 3> mref{};
    std::uint8_t fs = 0;
    std::uint8_t wch = 0;
    std::uint8_t led = 0;
    FirmwareVersion firmware{};
    std::uint16_t err = 0;
    bool pot_lock = false;

    bool operator==(const MonitoringStatus&) const = default;
};

// A fresh Device is offline, has an Unknown product with an empty model word, and a last_seen at
// the clock's epoch, 1970.
struct Device {
    std::string address;
    std::uint16_t port = 0;
    std::string instance_name;
    std::optional<std::string> device_name;
    std::optional<std::string> model;
    ProductId product_id;
    std::optional<std::string> firmware_version;
    UtcTime last_seen{};
    bool online = false;
    std::optional<MonitoringStatus> monitoring;
    // Optional because 0 is a possible sequence number and must not read as "none yet".
    std::optional<std::uint16_t> last_seq;
    std::uint64_t packets_lost = 0;
    std::vector<ChannelState> channels;

    bool operator==(const Device&) const = default;
};

// list_interfaces builds this by position, so a field moved or inserted here must be matched
// there.
struct NetworkInterface {
    std::string name;
    std::optional<std::string> ip;
    std::optional<std::string> mac;
    bool is_up = false;
    bool is_loopback = false;

    bool operator==(const NetworkInterface&) const = default;
};

struct StateSnapshot {
    std::vector<Device> devices;
    std::vector<NetworkInterface> interfaces;
    std::optional<std::string> active_interface;
};

// Deep copy; the records own all their data, so this is a plain copy made explicit at call sites
// that hand registry entries out.
inline Device clone_device(const Device& device) { return device; }

}  // namespace vez::model
