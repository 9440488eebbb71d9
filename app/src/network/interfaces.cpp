/*
 * Lists the host's adapters from one getifaddrs call, keeping nothing between calls. The kernel's
 * list has an entry per address, so enumerate first folds it into one RawAdapter per link.
 * list_interfaces then drops links by their IPv4 addresses and moves the rest into the shared
 * records. A failure travels up as text and is logged in list_interfaces.
 */
#include "network/interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::network {

namespace {

// One link as the kernel reports it, before filtering.
struct RawAdapter {
    std::string name;
    std::vector<in_addr> ipv4;  // in the kernel's order; the primary address comes first
    std::optional<std::string> mac;
};

// Each byte takes two upper-case digits and all but the first a colon, so six bytes give 17
// characters, within the 18 reserved.
std::string format_mac(const unsigned char* bytes, std::size_t len) {
    std::string out;
    out.reserve(len * 3);
    for (std::size_t i = 0; i < len; ++i) {
        if (i) out += ':';
        fmt::format_to(std::back_inserter(out), "{:02X}", bytes[i]);
    }
    return out;
}

std::string format_ipv4(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

// Addresses carrying a label ("eth0:1") still belong to the link "eth0".
RawAdapter* find_adapter(std::vector<RawAdapter>& adapters, std::string_view name) {
    // The first pass tries the full name, the second the part before the first colon: "eth0:1"
    // fails, then matches "eth0". A name without a colon ends after one pass. The returned pointer
    // is valid only until the vector grows.
    for (int pass = 0; pass < 2; ++pass) {
        for (RawAdapter& adapter : adapters) {
            if (adapter.name == name) return &adapter;
        }
        const auto colon = name.find(':');
        if (colon == std::string_view::npos) break;
        name = name.substr(0, colon);
    }
    return nullptr;
}

// Links in the order getifaddrs first names them: its link-layer entries come first, in interface
// index order, so that is the system's order.
std::optional<std::vector<RawAdapter>> enumerate(std::string& error) {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) {
        // errno is saved first, since the calls that build the message may change it.
        const int code = errno;
        error = fmt::format("getifaddrs failed: {} (os error {})", std::strerror(code), code);
        return std::nullopt;
    }
    std::vector<RawAdapter> adapters;
    for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) continue;
        const std::string_view name = entry->ifa_name;
        RawAdapter* adapter = find_adapter(adapters, name);
        if (adapter == nullptr) {
            // The label is cut here too, so a link first met as "eth0:1" is still stored as
            // "eth0".
            adapters.push_back(RawAdapter{std::string(name.substr(0, name.find(':'))), {}, {}});
            adapter = &adapters.back();
        }
        // getifaddrs may give an entry without an address; its link is kept, but there is nothing
        // to read.
        if (entry->ifa_addr == nullptr) continue;
        switch (entry->ifa_addr->sa_family) {
            case AF_PACKET: {
                const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
                // The reported length is capped at the size of the array, so the read stays inside
                // it. A length of 0 leaves `mac` empty, and the first address found wins.
                const std::size_t len =
                    std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
                if (len > 0 && !adapter->mac) adapter->mac = format_mac(link->sll_addr, len);
                break;
            }
            case AF_INET:
                adapter->ipv4.push_back(
                    reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
                break;
            default:
                break;
        }
    }
    // Names and addresses have been copied by now, so nothing in `adapters` points into the freed
    // list.
    freeifaddrs(head);
    return adapters;
}

bool is_loopback_block(const in_addr& addr) {
    return (ntohl(addr.s_addr) >> 24) == 127;
}

// Reads `ip` without a check, so each entry must have one; list_interfaces sets it on all it
// keeps.
std::string describe(const std::vector<model::NetworkInterface>& list) {
    std::vector<std::string> items;
    items.reserve(list.size());
    for (const auto& iface : list)
        items.push_back(log::debug_quoted(iface.name + "(" + *iface.ip + ")"));
    return log::debug_list(items);
}

}  // namespace

std::vector<model::NetworkInterface> list_interfaces() {
    std::string error;
    auto adapters = enumerate(error);
    if (!adapters) {
        VEZ_ERROR(log::targets::network, "Failed to enumerate network interfaces",
                  {"error", log::error(error)});
        return {};
    }
    VEZ_TRACE(log::targets::network, "Enumerating network interfaces",
              {"raw_count", adapters->size()});

    std::vector<model::NetworkInterface> usable;
    for (RawAdapter& adapter : *adapters) {
        if (adapter.ipv4.empty()) continue;
        bool loopback = false;
        // One address in the loopback block rules out the whole adapter, even if it has others.
        for (const in_addr& addr : adapter.ipv4) loopback = loopback || is_loopback_block(addr);
        if (loopback) continue;
        // The name and MAC are moved out, so `adapter` must not be read afterwards. Only the first
        // IPv4 address is kept, and front() relies on the empty check above.
        usable.push_back(model::NetworkInterface{std::move(adapter.name),
                                                 format_ipv4(adapter.ipv4.front()),
                                                 std::move(adapter.mac), true, false});
    }

    VEZ_TRACE(log::targets::network, "Available network interfaces", {"count", usable.size()},
              {"interfaces", log::debug(describe(usable))});
    return usable;
}

}  // namespace vez::network
