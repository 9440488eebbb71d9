// The receive-socket supervisor: its cooldown rule, and whole runs on a veth link of a private
// network namespace with the real port 1312 and the real multicast group.

#include "poller/supervisor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <sstream>

#include "poller/rx_fixture.hpp"
#include "state/registry.hpp"

namespace vez::network::device_poller {
namespace {

using namespace vez::test;

TEST(RebuildCooldown, FirstRebuildAtOnceThenOncePerThirtySeconds) {
    const auto now = Clock::now();
    struct Case {
        std::optional<Clock::duration> since_last;
        std::optional<std::chrono::milliseconds> remaining;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt}, {0ms, 30000ms},      {10s, 20000ms},
        {10s + 400us, 19999ms},  // truncated, not rounded
        {30s - 500us, 0ms},      // still inside the cooldown
        {30s, std::nullopt},          {45s, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<Clock::time_point> last;
        if (c.since_last) last = now - *c.since_last;
        EXPECT_EQ(rebuild_cooldown_remaining(last, now), c.remaining)
            << (c.since_last
                    ? std::chrono::duration_cast<std::chrono::microseconds>(*c.since_last).count()
                    : -1)
            << " us since the last rebuild";
    }
}

// The wait of a serving supervisor on one event-loop thread, so that both wake-ups can be made
// ready at the same moment: before the wait starts, or while it is parked and before the loop
// resumes it. Whatever the order, a pending restart is what ends the wait, and it is taken.
TEST(SupervisorWake, RestartWinsWheneverItIsReady) {
    struct Case {
        bool parked_first;  // the wait is parked before anything is raised
        std::vector<std::string> raised;
        Wake expected;
    };
    const std::vector<Case> cases = {
        {false, {"rebuild", "restart"}, Wake::Restart}, {false, {"restart", "rebuild"}, Wake::Restart},
        {true, {"rebuild", "restart"}, Wake::Restart},  {true, {"restart", "rebuild"}, Wake::Restart},
        {true, {"rebuild"}, Wake::Rebuild},             {true, {"restart"}, Wake::Restart},
        {true, std::vector<std::string>(17, "restart"), Wake::Restart},  // a lag report
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.raised) + (c.parked_first ? " while parked" : ""));
        boost::asio::io_context loop(1);
        async::Broadcast<state::RestartMessage> restarts(16);
        RestartReceiver restart = restarts.subscribe();
        async::Notify rebuild;
        std::optional<Wake> woke;
        boost::asio::co_spawn(
            loop,
            [&]() -> boost::asio::awaitable<void> { woke = co_await next_wake(restart, rebuild); },
            boost::asio::detached);
        if (c.parked_first) {
            loop.poll();
            ASSERT_FALSE(woke);
        }
        for (const std::string& what : c.raised) {
            if (what == "restart") {
                restarts.send({});
            } else {
                rebuild.notify();
            }
        }
        loop.run_for(2s);
        ASSERT_TRUE(woke);
        EXPECT_EQ(*woke == Wake::Restart ? "restart" : "rebuild",
                  std::string(c.expected == Wake::Restart ? "restart" : "rebuild"));
        if (c.expected == Wake::Restart && c.raised.size() <= 2) {
            EXPECT_FALSE(restart.try_recv()) << "the restart message is left for a later wait";
        }
    }
}

// The inode of the socket bound to 0.0.0.0:1312 in this namespace, or 0 when there is none.
unsigned long rx_socket_inode() {
    std::ifstream udp("/proc/thread-self/net/udp");
    std::string line;
    std::getline(udp, line);
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (local == "00000000:0520") return inode;
    }
    return 0;
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// Holds for the whole window: a check that something does not happen.
template <typename Pred>
bool throughout(Pred pred, std::chrono::milliseconds window) {
    const auto end = Clock::now() + window;
    while (Clock::now() < end) {
        if (!pred()) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class SupervisorTest : public ::testing::Test {
  protected:
    static constexpr const char* LINK = "vzrx0";
    static constexpr const char* LINK_IP = "10.77.0.1";
    static constexpr const char* DEVICE_IP = "10.77.0.2";

    void SetUp() override {
        if (geteuid() != 0 || !enter_private_network()) {
            GTEST_SKIP() << "needs a private network namespace";
        }
        const bool link = run_quiet("ip link add vzrx0 type veth peer name vzrx1") &&
                          run_quiet("ip addr add 10.77.0.1/24 dev vzrx0") &&
                          run_quiet("ip addr add 10.77.0.2/24 dev vzrx1") &&
                          run_quiet("ip link set vzrx0 up") && run_quiet("ip link set vzrx1 up");
        if (!link) GTEST_SKIP() << "cannot create a veth link";
        runtime = std::make_unique<Runtime>();
        watch = std::make_unique<EventWatch>(*app, *runtime);
    }

    void TearDown() override {
        if (run.valid()) {
            app->restart_signal.send({});
            EXPECT_EQ(run.wait_for(3s), std::future_status::ready);
        }
        watch.reset();
        runtime.reset();
    }

    void select(const char* name) {
        std::unique_lock lock(app->active_interface_lock);
        app->active_interface = name;
    }

    void start() {
        auto body =
            [](std::shared_ptr<state::AppState> app) -> boost::asio::awaitable<std::string> {
            const Result<> result = co_await run_rx_supervisor(app);
            co_return result ? std::string("ok") : result.error();
        };
        run = runtime->spawn(body(app));
    }

    std::string end_with_restart() {
        if (!eventually([&] { return app->restart_signal.receiver_count() > 0; }, 2000ms)) {
            return "never subscribed";
        }
        app->restart_signal.send({});
        if (run.wait_for(3s) != std::future_status::ready) return "still running";
        return run.get();
    }

    std::shared_ptr<state::AppState> app = state::AppState::create();
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<EventWatch> watch;
    std::future<std::string> run;
};

TEST_F(SupervisorTest, WithoutInterfaceTheRunWaitsForARestart) {
    start();
    EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(end_with_restart(), "ok");
}

TEST_F(SupervisorTest, InterfaceWithoutIpv4EndsTheRunWithItsName) {
    select("ghost0");
    start();
    ASSERT_EQ(run.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(run.get(), "No IPv4 for interface 'ghost0'");
}

TEST_F(SupervisorTest, PortHeldWithoutAddressReuseEndsTheRun) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(MONITORING_PORT);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    select(LINK);
    start();
    ASSERT_EQ(run.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(run.get(), std::error_code(EADDRINUSE, std::system_category()).message());
    ::close(holder);
}

TEST_F(SupervisorTest, MulticastReachesTheRegistryUntilARestartClosesTheSocket) {
    runtime->run(state::upsert_device(app, discovered_converter(DEVICE_IP)));
    select(LINK);
    start();

    DeviceSocket device(DEVICE_IP);
    device.send_multicast_via(LINK_IP);
    // The socket may still be in the making; keep the device talking until it is heard.
    std::optional<model::Device> reported;
    for (std::uint16_t seq = 1; seq < 40 && !reported; ++seq) {
        device.send(monitoring_datagram(seq), MONITORING_GROUP, MONITORING_PORT);
        reported =
            watch->device_online(DEVICE_IP, 100ms, [](const model::Device& d) { return d.online; });
    }
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->firmware_version, "1.8.0");

    EXPECT_EQ(end_with_restart(), "ok");
    EXPECT_EQ(rx_socket_inode(), 0u) << "the run left its socket open";
}

TEST_F(SupervisorTest, SilentDeviceGetsOneRebuildAtOnceThenTheCooldownHolds) {
    // Online from the start, so nothing asks for a rebuild before the device falls silent.
    model::Device known = discovered_converter(DEVICE_IP);
    known.online = true;
    runtime->run(state::upsert_device(app, std::move(known)));
    select(LINK);
    start();

    DeviceSocket device(DEVICE_IP);
    device.send_multicast_via(LINK_IP);
    std::uint16_t seq = 1;
    auto heard_within = [&](std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            device.send(monitoring_datagram(seq++), MONITORING_GROUP, MONITORING_PORT);
            if (watch->device_online(DEVICE_IP, 100ms, [](const model::Device& d) {
                    return d.online && d.monitoring.has_value();
                })) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(heard_within(3000ms));
    const unsigned long first = rx_socket_inode();
    ASSERT_NE(first, 0u);

    // Silent: flagged after a second, and the first rebuild of the run follows at once.
    ASSERT_TRUE(
        watch->device_online(DEVICE_IP, 3000ms, [](const model::Device& d) { return !d.online; }));
    ASSERT_TRUE(
        eventually([&] { return rx_socket_inode() != first && rx_socket_inode() != 0; }, 700ms))
        << "no rebuild";
    const unsigned long second = rx_socket_inode();
    // Every later tick asks again; all of that falls inside the cooldown.
    EXPECT_TRUE(throughout([&] { return rx_socket_inode() == second; }, 1300ms));

    // The new socket receives, and the registry kept its entry through the rebuild.
    EXPECT_TRUE(heard_within(2000ms));
    const auto devices = app->get_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].device_name, "KV8-000001");
    EXPECT_EQ(end_with_restart(), "ok");
}

}  // namespace
}  // namespace vez::network::device_poller
