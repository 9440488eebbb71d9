#pragma once
// Commands a WebSocket client sends, one per text message, and their decoder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/reader.hpp"
#include "model/records.hpp"

namespace vez::web {

namespace command {
struct SetInterface {
    std::string name;
    bool operator==(const SetInterface&) const = default;
};
struct RefreshDevices {
    bool operator==(const RefreshDevices&) const = default;
};
struct SendCommand {
    std::string address;
    std::string data;
    bool operator==(const SendCommand&) const = default;
};
struct SetChannel {
    std::string address;
    std::uint64_t channel = 0;
    model::ChannelState state;
    bool operator==(const SetChannel&) const = default;
};
struct SetPotRange {
    std::string address;
    std::uint64_t channel = 0;
    std::int8_t min_db = 0;
    std::int8_t max_db = 0;
    bool operator==(const SetPotRange&) const = default;
};
struct SetFs {
    std::string address;
    std::uint8_t fs = 0;
    bool operator==(const SetFs&) const = default;
};
struct SetLed {
    std::string address;
    std::uint8_t led = 0;
    bool operator==(const SetLed&) const = default;
};
struct SetPotLock {
    std::string address;
    bool locked = false;
    bool operator==(const SetPotLock&) const = default;
};
struct SetMref {
    std::string address;
    std::uint8_t index = 0;
    std::int16_t value = 0;
    bool operator==(const SetMref&) const = default;
};
struct SetChannelName {
    std::string device_name;
    std::uint64_t channel = 0;
    std::optional<std::string> name;
    bool operator==(const SetChannelName&) const = default;
};
}  // namespace command

// Alternative order is the order of the tags; the unknown-tag text lists them in this order.
using ClientCommand =
    std::variant<command::SetInterface, command::RefreshDevices, command::SendCommand,
                 command::SetChannel, command::SetPotRange, command::SetFs, command::SetLed,
                 command::SetPotLock, command::SetMref, command::SetChannelName>;

using CommandDecodeResult = std::variant<ClientCommand, json::Error>;

// Decodes the whole text of one message; on any error nothing of the command is kept.
CommandDecodeResult parse_client_command(std::string_view text);

}  // namespace vez::web
