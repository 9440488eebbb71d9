#pragma once
// The messages the program publishes to its clients.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "model/records.hpp"
#include "state/seeded_hash.hpp"

namespace vez::state {

// channel number -> name, and device name -> that map. Seeded per map: walking order is unspecified.
using ChannelNameMap = std::unordered_map<std::uint64_t, std::string, SeededHash<std::uint64_t>>;
using ChannelNames = std::unordered_map<std::string, ChannelNameMap, SeededHash<std::string>>;

namespace event {
struct DeviceOnline { model::Device device; };
struct DeviceOffline { std::string address; };
struct InterfaceChanged { model::NetworkInterface interface; };
struct DeviceList { std::vector<model::Device> devices; };
struct InterfaceList { std::vector<model::NetworkInterface> interfaces; };
struct ChannelUpdate {
    std::string address;
    std::uint64_t channel = 0;
    model::ChannelState state;
};
struct ChannelNameUpdate {
    std::string device_name;
    std::uint64_t channel = 0;
    std::optional<std::string> name;
};
struct ChannelNamesSnapshot { ChannelNames names; };
struct FsUpdate { std::string address; std::uint8_t fs = 0; };
struct LedUpdate { std::string address; std::uint8_t led = 0; };
struct PotLockUpdate { std::string address; bool locked = false; };
struct MrefUpdate { std::string address; std::uint8_t index = 0; std::int16_t value = 0; };
}  // namespace event

// Variant order is the order of the event table; do not reorder.
using StateEvent =
    std::variant<event::DeviceOnline, event::DeviceOffline, event::InterfaceChanged,
                 event::DeviceList, event::InterfaceList, event::ChannelUpdate,
                 event::ChannelNameUpdate, event::ChannelNamesSnapshot, event::FsUpdate,
                 event::LedUpdate, event::PotLockUpdate, event::MrefUpdate>;

// {"type":"<variant>","payload":…}, compact.
std::string serialize_state_event(const StateEvent& event);

}  // namespace vez::state
