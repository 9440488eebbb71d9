/*
 * Checks what a new AppState holds and that get_devices hands out independent copies in a
 * repeatable order.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>

namespace {

using vez::state::AppState;

TEST(AppState, StartsEmptyWithoutSubscribersOrActiveInterface) {
    auto state = AppState::create();
    EXPECT_TRUE(state->get_devices().empty());
    EXPECT_TRUE(state->channel_names.empty());
    EXPECT_TRUE(state->pdb_throttle.empty());
    EXPECT_TRUE(state->led_throttle.empty());
    EXPECT_FALSE(state->active_interface_name());
    EXPECT_FALSE(state->active_interface_ip());
    EXPECT_EQ(state->events.receiver_count(), 0u);
    EXPECT_EQ(state->events.capacity(), 256u);
    EXPECT_EQ(state->restart_signal.receiver_count(), 0u);
    EXPECT_EQ(state->restart_signal.capacity(), 16u);

    auto snap = state->snapshot();
    EXPECT_TRUE(snap.devices.empty());
    EXPECT_FALSE(snap.active_interface);
}

TEST(AppState, DevicesComeOutAsCopiesInTheSameOrderEachTime) {
    AppState state;
    for (int i = 0; i < 20; ++i) {
        vez::model::Device d;
        d.address = "10.0.0." + std::to_string(i);
        state.devices.emplace(d.address, d);
    }
    // Two listings of an unchanged registry have to compare equal element by element, so the order
    // may not vary between calls.
    auto first = state.get_devices();
    auto second = state.get_devices();
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first, second);
    // The list holds copies: after this write the address from the second listing must still be a
    // key of the registry.
    first[0].address = "changed";
    EXPECT_TRUE(state.devices.contains(second[0].address));
}

}  // namespace
