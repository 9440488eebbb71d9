/*
 * Checks the two steps that turn an announced service into a device record: choosing and ordering
 * its addresses, then building the record from an address, a port and the parsed full name. The
 * input is literal text, so the tests need no network. Both tests pin what later code gets for odd
 * input: an empty address list, or a device without model and channels.
 */
#include <gtest/gtest.h>

#include "discovery/address_preference.hpp"
#include "discovery/discovered_device.hpp"
#include "protocol/instance_name.hpp"

namespace vez::discovery {
namespace {

using boost::asio::ip::make_address;

TEST(AddressPreference, RoutableIpv4BeforeLinkLocalOrderKeptWithinEachClass) {
    struct Case {
        std::vector<std::string> announced;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"169.254.10.20", "192.168.1.50"}, {"192.168.1.50", "169.254.10.20"}},
        {{"192.168.1.50", "169.254.10.20"}, {"192.168.1.50", "169.254.10.20"}},
        {{"169.254.10.20"}, {"169.254.10.20"}},
        {{"fe80::1", "2001:db8::5"}, {}},
        {{"169.254.1.1", "fe80::1", "10.0.0.9", "169.254.2.2", "10.0.0.3"},
         {"10.0.0.9", "10.0.0.3", "169.254.1.1", "169.254.2.2"}},
        // Only 169.254/16 is link-local; neighbours of it are routable.
        {{"169.253.0.1", "169.255.0.1", "170.254.0.1"},
         {"169.253.0.1", "169.255.0.1", "170.254.0.1"}},
    };
    for (const auto& c : cases) {
        std::vector<boost::asio::ip::address> addresses;
        for (const auto& text : c.announced) addresses.push_back(make_address(text));
        EXPECT_EQ(preferred_ipv4(addresses), c.expected) << ::testing::PrintToString(c.announced);
    }
    EXPECT_EQ(address_preference(make_address("::1")), 2);
}

TEST(DiscoveredDevice, ConverterGetsEightDefaultChannelsOthersNone) {
    const std::string fullname = "KV8-1A2B3C._veltano._udp.local.";
    model::Device device = make_discovered_device("192.168.1.50", 1312, fullname,
                                                  protocol::parse_instance_name(fullname));
    EXPECT_EQ(device.address, "192.168.1.50");
    EXPECT_EQ(device.port, 1312);
    EXPECT_EQ(device.instance_name, fullname);
    EXPECT_EQ(device.device_name, "KV8-1A2B3C");
    EXPECT_EQ(device.model, "KV8");
    EXPECT_EQ(device.product_id, model::ProductId::known(model::ProductId::Kind::QmKv8p));
    EXPECT_FALSE(device.online);
    EXPECT_FALSE(device.monitoring);
    EXPECT_FALSE(device.firmware_version);
    EXPECT_FALSE(device.last_seq);
    EXPECT_EQ(device.packets_lost, 0u);
    ASSERT_EQ(device.channels.size(), 8u);
    for (const auto& channel : device.channels) {
        EXPECT_EQ(channel, model::ChannelState{});
        EXPECT_EQ(channel.link_id, 0);
    }
    // The time is taken inside the call, so it is bounded from both sides instead of compared with
    // a fixed value.
    EXPECT_LE(device.last_seen, model::utc_now());
    EXPECT_GT(device.last_seen, model::utc_now() - std::chrono::minutes(1));

    const std::string other = "LX4-00FF00._veltano._udp.local.";
    auto recorder =
        make_discovered_device("10.0.0.2", 9, other, protocol::parse_instance_name(other));
    EXPECT_EQ(recorder.product_id, model::ProductId::known(model::ProductId::Kind::QmLx4p));
    EXPECT_TRUE(recorder.channels.empty());

    // A name that does not follow the model-serial form still yields a device: the text before the
    // service type becomes its name, while the model stays unset and the product is unknown with
    // empty text.
    const std::string odd = "not a device._veltano._udp.local.";
    auto unknown = make_discovered_device("10.0.0.3", 9, odd, protocol::parse_instance_name(odd));
    EXPECT_EQ(unknown.device_name, "not a device");
    EXPECT_FALSE(unknown.model);
    EXPECT_EQ(unknown.product_id, model::ProductId::unknown(""));
    EXPECT_TRUE(unknown.channels.empty());
}

}  // namespace
}  // namespace vez::discovery
