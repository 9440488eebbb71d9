// The REST endpoints against a real server and state.

#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/json.hpp"
#include "network/interfaces.hpp"
#include "support.hpp"

namespace vez::web::test {
namespace {

// Only the address differs between devices; the eight channels keep their default values.
model::Device device_at(std::string address) {
    model::Device device;
    device.address = address;
    device.port = 1312;
    device.instance_name = "KV8-00A1B2._veltano._udp.local.";
    device.device_name = "KV8-00A1B2";
    device.channels.resize(8);
    return device;
}

// Bodies are compared as whole strings, so key order and the absence of spaces are part of the
// check. The interface list is read again in this process and must be the same as when the server
// read it.
TEST(Rest, ReadsAnswerWithCompactJson) {
    TestServer server;
    const Reply empty = exchange(server.port(), "GET", "/api/devices");
    EXPECT_EQ(empty.status, 200u);
    EXPECT_EQ(empty.header("content-type"), "application/json");
    EXPECT_EQ(empty.body, "[]");

    const Reply interfaces = exchange(server.port(), "GET", "/api/interfaces");
    EXPECT_EQ(interfaces.header("content-type"), "application/json");
    EXPECT_EQ(interfaces.body, model::serialize_interface_list(network::list_interfaces()));

    const Reply state = exchange(server.port(), "GET", "/api/state");
    EXPECT_EQ(state.header("content-type"), "application/json");
    EXPECT_EQ(state.body,
              R"({"devices":[],"interfaces":)" + interfaces.body + R"(,"active_interface":null})");
}

TEST(Rest, StateCarriesDevicesAndTheActiveName) {
    TestServer server;
    {
        // Each lock ends with its block, before the requests below make the server's thread read
        // the same state.
        std::unique_lock lock(server.state()->devices_lock);
        server.state()->devices.emplace("10.0.0.7", device_at("10.0.0.7"));
    }
    {
        std::unique_lock lock(server.state()->active_interface_lock);
        // The quotes check that the name is escaped in the JSON, and a name that belongs to no
        // adapter must still be reported.
        server.state()->active_interface = "gone \"adapter\"";
    }
    const std::string devices = model::serialize_device_list(server.state()->get_devices());
    EXPECT_EQ(exchange(server.port(), "GET", "/api/devices").body, devices);
    const std::string state = exchange(server.port(), "GET", "/api/state").body;
    // The interfaces in the middle depend on the machine, so only the text before and after them
    // is compared.
    EXPECT_TRUE(state.starts_with(R"({"devices":)" + devices + R"(,"interfaces":[)")) << state;
    EXPECT_TRUE(state.ends_with(R"(],"active_interface":"gone \"adapter\""})")) << state;
}

}  // namespace
}  // namespace vez::web::test
