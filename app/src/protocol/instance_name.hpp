#pragma once
// What a device's mDNS instance name tells about it: its label, model word, product and channel
// count.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/records.hpp"

namespace vez::protocol {

inline constexpr std::string_view device_service_suffix = "._veltano._udp.local.";

struct ParsedInstanceName {
    std::string instance_label;
    std::optional<std::string>
        model;  // case kept; absent unless the label reads "<model>-<6 hex digits>"
    ::vez::model::ProductId product;
    std::size_t channels = 0;  // default channels of a newly discovered device: 8 or 0

    bool operator==(const ParsedInstanceName&) const = default;
};

// Never fails: a name of any other form gives an Unknown product without channels.
ParsedInstanceName parse_instance_name(std::string_view fullname);

}  // namespace vez::protocol
