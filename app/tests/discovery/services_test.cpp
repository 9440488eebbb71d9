// A withdrawn service against the registry: only a removal heard under the current interface
// selection removes a device.

#include <gtest/gtest.h>

#include "discovery/services.hpp"
#include "log/capture.hpp"
#include "state/events.hpp"
#include "state/registry.hpp"
#include "support/runtime.hpp"

namespace vez::discovery {
namespace {

model::Device announced(const std::string& address, const std::string& fullname) {
    model::Device d;
    d.address = address;
    d.port = 1312;
    d.instance_name = fullname;
    d.last_seen = model::utc_now();
    return d;
}

// The registry was cleared by the new selection and the name rediscovered on the new interface:
// a withdrawal that the old browse reports late must not remove that device.
TEST(ServiceRemoved, OnlyARemovalOfTheCurrentSelectionRemovesTheDevice) {
    test::Runtime runtime;
    auto state = state::AppState::create();
    const std::string fullname = "KV8-0A1B2C._veltano._udp.local.";
    state->selection_generation = 4;
    runtime.run(state::upsert_device(state, announced("10.0.0.5", fullname), 4));
    auto events = state->events.subscribe();
    log::Capture capture;

    runtime.run(handle_service_removed(fullname, state, 3));
    ASSERT_EQ(state->get_devices().size(), 1u);
    EXPECT_FALSE(events.try_recv());
    const auto ignored =
        capture.find("mDNS: service removal from a previous interface selection ignored");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].level, log::Level::Debug);
    EXPECT_TRUE(capture.find("mDNS: removing device from state").empty());

    runtime.run(handle_service_removed(fullname, state, 4));
    EXPECT_TRUE(state->get_devices().empty());
    const auto offline = events.try_recv();
    ASSERT_TRUE(offline && offline->has_value());
    EXPECT_TRUE(std::holds_alternative<state::event::DeviceOffline>(offline->value().event()));
}

}  // namespace
}  // namespace vez::discovery
