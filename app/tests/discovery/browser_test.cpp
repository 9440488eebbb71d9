/*
 * Runs the browser coroutine against a real mDNS responder, with the two sides in separate network
 * namespaces. A test starts the program side, then selects an interface by writing to the shared
 * AppState and sending a restart signal. Devices found or lost come back as published events,
 * which the test polls from its own subscription. The browse loops occupy threads of a small pool,
 * and one test fills that pool to see how the browser copes with a loop that cannot finish.
 */
#include "discovery/browser.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "async/blocking.hpp"
#include "async/spawn.hpp"
#include "discovery/mdns_daemon.hpp"
#include "log/capture.hpp"
#include "netns_fixture.hpp"

namespace vez::discovery {
namespace {

using namespace std::chrono_literals;

// The full service name of the record that `start_device` registers. It serves both to unregister
// the service and as the expected instance name.
constexpr std::string_view FULLNAME = "KV8-1A2B3C._veltano._udp.local.";

// The program's side (runtime and browser daemons) in namespace A, a responder standing in for a
// device in namespace B.
class Browser : public test::NetnsPair {
  protected:
    // The order matters: the browse loops end first, then the calls that still report to the event
    // loop, and only then the event loop itself. The thread must be joined here because destroying
    // a joinable std::thread terminates the program.
    void TearDown() override {
        if (runtime_thread_.joinable()) {
            // Only a restart ends a browse loop: leave the interface unset and restart, then the
            // blocking pool runs dry.
            {
                std::unique_lock lock(state_->active_interface_lock);
                state_->active_interface.reset();
            }
            state_->restart_signal.send({});
            blocking_.join();
            // The loop ends while the daemon is being shut down on the shared blocking pool;
            // that call still hands its result back to the loop, which must outlive it.
            async::wait_blocking_idle(10s);
            // The work guard keeps `run()` from returning on its own, so the join below needs this
            // stop.
            io_.stop();
            runtime_thread_.join();
        }
        // Covers a test that never started the runtime thread; after the join above it returns at
        // once.
        blocking_.join();
        test::NetnsPair::TearDown();
    }

    void start_program_side() {
        runtime_thread_ = std::thread([this] {
            const int fd = open(("/run/netns/" + ns_a).c_str(), O_RDONLY | O_CLOEXEC);
            // setns moves only the calling thread, so the switch happens on the runtime thread
            // before it runs any handler. Carrying on after a failure would put the browser in the
            // wrong namespace, hence the abort.
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) std::abort();
            close(fd);
            io_.run();
        });
        async::spawn(io_, run_browser(state_, blocking_.get_executor()));
    }

    void select_interface(const std::string& name) {
        {
            std::unique_lock lock(state_->active_interface_lock);
            state_->active_interface = name;
        }
        // The signal goes out last, so a browser woken by it already finds the new name and
        // generation.
        state_->selection_generation.fetch_add(1);
        state_->restart_signal.send({});
    }

    std::shared_ptr<MdnsDaemon> start_device() {
        // A socket stays in the namespace it was opened in, so the daemon is created and set up
        // inside this call.
        return in_netns(ns_b, [&] {
            auto daemon = MdnsDaemon::create({.host_label = "kv8-1a2b3c", .use_ipv6 = false});
            EXPECT_TRUE(daemon.ok());
            EXPECT_TRUE(daemon.value()->enable_interface(if_b).ok());
            auto record = make_service_record(DEVICE_SERVICE_TYPE, "KV8-1A2B3C",
                                              "kv8-1a2b3c.local.", ip_b, 1312);
            EXPECT_TRUE(daemon.value()->register_service(record.value()).ok());
            return daemon.value();
        });
    }

    // Events of other types are taken from the queue and dropped, so a test must ask for events in
    // the order they are published. An empty queue or a result without an event leads to a 10 ms
    // pause, while a dropped event is followed by the next attempt at once.
    template <typename E>
    std::optional<E> next_event(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto got = events_.try_recv(); got && got->has_value()) {
                if (auto* wanted = std::get_if<E>(&got->value().event())) return *wanted;
                continue;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    std::shared_ptr<state::AppState> state_ = state::AppState::create();
    // Initialised from `state_`, so it must be declared after it. Subscribing before the runtime
    // starts means that no early event is missed.
    async::Receiver<state::PublishedEvent> events_ = state_->events.subscribe();
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
        io_.get_executor()};
    boost::asio::thread_pool blocking_{2};
    std::thread runtime_thread_;
};

TEST_F(Browser, ResolvedDeviceEntersTheRegistryAndLeavesWithItsService) {
    auto device = start_device();
    start_program_side();
    EXPECT_FALSE(next_event<state::event::DeviceOnline>(2s))
        << "nothing may be browsed before an interface is selected";

    select_interface(if_a);
    auto online = next_event<state::event::DeviceOnline>(10s);
    ASSERT_TRUE(online);
    EXPECT_EQ(online->device.address, ip_b);
    EXPECT_EQ(online->device.port, 1312);
    EXPECT_EQ(online->device.instance_name, FULLNAME);
    EXPECT_EQ(online->device.device_name, "KV8-1A2B3C");
    // The device registered only names, an address and a port, so the model and its 8 channels
    // have to follow from the name.
    EXPECT_EQ(online->device.model, "KV8");
    EXPECT_EQ(online->device.channels.size(), 8u);
    // Being discovered does not set this flag, even though the event is called DeviceOnline.
    EXPECT_FALSE(online->device.online);

    ASSERT_TRUE(device->unregister(FULLNAME).ok());
    auto offline = next_event<state::event::DeviceOffline>(10s);
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->address, ip_b);
    // Checked without any wait, so the registry entry must be gone by the time the event is
    // received.
    EXPECT_TRUE(state_->get_devices().empty());
    (void)device->shutdown();
}

TEST_F(Browser, RestartBrowsesAgainOnANewDaemonAndRediscoversTheDevice) {
    auto device = start_device();
    start_program_side();
    select_interface(if_a);
    ASSERT_TRUE(next_event<state::event::DeviceOnline>(10s));

    // As interface selection does: a new generation, an empty registry, a restart message.
    {
        std::unique_lock lock(state_->devices_lock);
        // With the registry emptied, the single entry counted at the end cannot be the one that
        // the first cycle left.
        state_->devices.clear();
    }
    select_interface(if_a);
    auto again = next_event<state::event::DeviceOnline>(10s);
    ASSERT_TRUE(again) << "the new cycle must find the device from scratch";
    EXPECT_EQ(again->device.address, ip_b);
    EXPECT_EQ(state_->get_devices().size(), 1u);
    (void)device->shutdown();
}

TEST_F(Browser, InterfaceThatDoesNotExistBrowsesNothing) {
    auto device = start_device();
    start_program_side();
    // The device is up and reachable through the real interface, so silence shows that an unknown
    // name does not fall back to another one.
    select_interface("vez-nosuch0");
    EXPECT_FALSE(next_event<state::event::DeviceOnline>(3s));
    (void)device->shutdown();
}

// A browse loop that cannot even start (every blocking thread busy) must not hold the browser:
// after a bounded wait the stopping cycle is abandoned and the next one starts.
TEST_F(Browser, StoppingCycleWhoseLoopDoesNotEndIsAbandonedAfterABoundedWait) {
    log::Capture capture;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 2; ++i) {
        // One task for each of the pool's two threads, so the browse loop stays queued behind them
        // and cannot react to the restart.
        boost::asio::post(blocking_, [released] { released.wait(); });
    }
    start_program_side();
    select_interface(if_a);
    const auto started = std::chrono::steady_clock::now();
    // Counts messages since the capture began, not since the call, so waiting for the second start
    // asks for 2.
    auto wait_for = [&](std::string_view message, std::size_t count, std::chrono::seconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (capture.find(message).size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };
    ASSERT_TRUE(wait_for("mDNS browser starting", 1, 5s));

    state_->restart_signal.send({});
    ASSERT_TRUE(wait_for("mDNS browser: browse loop did not end in time, abandoning it", 1, 10s));
    ASSERT_TRUE(wait_for("mDNS browser starting", 2, 5s)) << "the next cycle must start";
    // The clock started before the first cycle, so this sets a lower limit on the whole run:
    // giving up at once would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    const auto warned =
        capture.find("mDNS browser: browse loop did not end in time, abandoning it");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].field("interface"), if_a);
    // Without this the pool threads would block for good and the join in TearDown would hang. If
    // an assertion returns early, the destroyed promise makes the future ready and frees them as
    // well.
    release.set_value();
}

}  // namespace
}  // namespace vez::discovery
