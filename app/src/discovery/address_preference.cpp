/*
 * Ranks resolved addresses and turns the IPv4 ones into text, best first, so a caller can take the
 * front element.
 */
#include "discovery/address_preference.hpp"

#include <algorithm>

namespace vez::discovery {

namespace asio = boost::asio;

int address_preference(const asio::ip::address& address) {
    if (!address.is_v4()) return 2;
    const auto bytes = address.to_v4().to_bytes();
    return bytes[0] == 169 && bytes[1] == 254 ? 1 : 0;
}

std::vector<std::string> preferred_ipv4(const std::vector<asio::ip::address>& addresses) {
    std::vector<asio::ip::address> ipv4;
    for (const auto& address : addresses) {
        if (address.is_v4()) ipv4.push_back(address);
    }
    std::stable_sort(ipv4.begin(), ipv4.end(), [](const auto& a, const auto& b) {
        return address_preference(a) < address_preference(b);
    });
    std::vector<std::string> texts;
    texts.reserve(ipv4.size());
    for (const auto& address : ipv4) texts.push_back(address.to_string());
    return texts;
}

}  // namespace vez::discovery
