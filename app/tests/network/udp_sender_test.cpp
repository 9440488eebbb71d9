// send_udp on loopback: the source is the bound local address, every call has its own socket.

#include <dirent.h>

#include <array>

#include "../state/control_fixture.hpp"
#include "network/udp_sender.hpp"

namespace vez::test {
namespace {

namespace asio = boost::asio;

class UdpSenderTest : public StateTest {
protected:
    boost::system::error_code send(const char* local, const char* target, std::uint16_t port,
                                   std::span<const std::uint8_t> bytes) {
        return run(network::send_udp(
            asio::ip::make_address_v4(local),
            asio::ip::udp::endpoint(asio::ip::make_address_v4(target), port), bytes));
    }
};

std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

TEST_F(UdpSenderTest, DatagramsLeaveFromTheLocalAddressOnFreshPortsAndLeaveNoSocketBehind) {
    CaptureSocket device("127.0.0.31", 1312);
    const std::array<std::uint8_t, 5> bytes{0x02, 0x04, 0x01, 0x00, 0x00};
    std::size_t before = 0;

    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 5; ++i) {
        // The runtime's reactor opens its own descriptors with the first socket.
        if (i == 1) before = open_descriptors();
        EXPECT_FALSE(send("127.0.0.32", "127.0.0.31", 1312, bytes));
        const auto d = device.receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->bytes, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        EXPECT_EQ(d->source_ip, "127.0.0.32");
        ports.push_back(d->source_port);
    }
    for (std::size_t i = 1; i < ports.size(); ++i) EXPECT_NE(ports[i], ports[i - 1]);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(UdpSenderTest, BindToAnAddressTheHostDoesNotOwnFailsWithoutSending) {
    CaptureSocket device("127.0.0.33", 1312);
    const std::array<std::uint8_t, 1> bytes{0x02};
    const auto ec = send("192.0.2.99", "127.0.0.33", 1312, bytes);
    EXPECT_EQ(ec, boost::system::errc::address_not_available) << ec.message();
    EXPECT_FALSE(device.receive(200ms));
}

TEST_F(UdpSenderTest, SuccessNeedsNoListener) {
    const std::array<std::uint8_t, 5> bytes{};
    // UDP confirms nothing: with nobody bound at the target the send still succeeds.
    EXPECT_FALSE(send("127.0.0.1", "127.0.0.34", 1312, bytes));
}

}  // namespace
}  // namespace vez::test
