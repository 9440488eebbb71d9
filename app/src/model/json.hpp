#pragma once
// JSON forms of the shared records: compact, keys in declaration order, every key written, null
// for an absent value. Two families give byte-identical text: serialize_* return it, write_*
// append it to a response body.

#include <cstdint>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "model/records.hpp"

namespace vez::model {

std::string serialize_device(const Device& device);
std::string serialize_channel_state(const ChannelState& channel);
std::string serialize_interface(const NetworkInterface& interface);
std::string serialize_device_list(const std::vector<Device>& devices);
std::string serialize_interface_list(const std::vector<NetworkInterface>& interfaces);
std::string serialize_snapshot(const StateSnapshot& snapshot);

// Append to `out`; false only when the buffer cannot grow, and then `out` is left as it was.
bool write_device_list(const std::vector<Device>& devices, std::vector<std::uint8_t>& out);
bool write_interface_list(const std::vector<NetworkInterface>& interfaces,
                          std::vector<std::uint8_t>& out);
bool write_snapshot(const StateSnapshot& snapshot, std::vector<std::uint8_t>& out);

// Building blocks for writers of larger messages (the state events).
template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const Device& device);
template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const ChannelState& channel);
template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const NetworkInterface& interface);
template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const std::vector<Device>& devices);
template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const std::vector<NetworkInterface>& interfaces);
template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const StateSnapshot& snapshot);

#define VEZ_MODEL_JSON_EXTERN(Buffer)                                                      \
    extern template void write_json(json::Writer<Buffer>&, const Device&);                 \
    extern template void write_json(json::Writer<Buffer>&, const ChannelState&);           \
    extern template void write_json(json::Writer<Buffer>&, const NetworkInterface&);       \
    extern template void write_json(json::Writer<Buffer>&, const std::vector<Device>&);    \
    extern template void write_json(json::Writer<Buffer>&,                                 \
                                    const std::vector<NetworkInterface>&);                 \
    extern template void write_json(json::Writer<Buffer>&, const StateSnapshot&);
VEZ_MODEL_JSON_EXTERN(std::string)
VEZ_MODEL_JSON_EXTERN(std::vector<std::uint8_t>)
#undef VEZ_MODEL_JSON_EXTERN

}  // namespace vez::model
