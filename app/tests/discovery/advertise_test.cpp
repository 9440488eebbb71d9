#include "discovery/advertise.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "async/spawn.hpp"
#include "discovery/mdns_daemon.hpp"
#include "log/capture.hpp"
#include "netns_fixture.hpp"
#include "next_event.hpp"

namespace vez::discovery {
namespace {

using namespace std::chrono_literals;

// The program's side lives in namespace A: its runtime threads entered A before they run.
class Advertiser : public test::NetnsPair {
  protected:
    void TearDown() override {
        if (runtime_thread_.joinable()) {
            stop_advertising();
            io_.stop();
            runtime_thread_.join();
        }
        test::NetnsPair::TearDown();
    }

    void start_program_side() {
        state_ = state::AppState::create();
        runtime_thread_ = std::thread([this] {
            const int fd = open(("/run/netns/" + ns_a).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) std::abort();
            close(fd);
            io_.run();
        });
        async::spawn(io_, run_advertiser(state_, 8080));
    }

    // Only a restart that finds no interface ends the advertiser's daemon; stopping the loop
    // instead would leave the daemon's thread running until the process ends. Once the
    // advertiser waits again, the daemon is shut down and its thread joined.
    void stop_advertising() {
        log::Capture capture;
        {
            std::unique_lock lock(state_->active_interface_lock);
            state_->active_interface.reset();
        }
        state_->restart_signal.send({});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (capture.find("mDNS advertiser: no active interface, waiting…").empty()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the advertiser did not stop";
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    void select_interface(const std::string& name, const std::string& ip) {
        {
            std::unique_lock lock(state_->active_interface_lock);
            state_->active_interface = name;
        }
        {
            std::unique_lock lock(state_->interface_ip_lock);
            state_->interface_ip = boost::asio::ip::make_address_v4(ip);
        }
        state_->restart_signal.send({});
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
        io_.get_executor()};
    std::thread runtime_thread_;
    std::shared_ptr<state::AppState> state_;
};

TEST_F(Advertiser, AnnouncesOneAddressOnTheActiveInterfaceWithdrawsOnRestart) {
    auto peer = in_netns(ns_b, [&] {
        auto daemon = MdnsDaemon::create({});
        EXPECT_TRUE(daemon.ok());
        EXPECT_TRUE(daemon.value()->enable_interface(if_b).ok());
        return daemon.value();
    });
    auto stream = peer->browse(HTTP_SERVICE_TYPE);
    ASSERT_TRUE(stream.ok());

    start_program_side();
    EXPECT_FALSE(next_of<browse_event::ServiceFound>(stream.value(), 2s))
        << "nothing may be announced before an interface is selected";

    select_interface(if_a, ip_a);
    auto resolved = next_of<browse_event::ServiceResolved>(stream.value(), 10s);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->fullname, "ve-zirezuzira._http._tcp.local.");
    EXPECT_EQ(resolved->hostname, "ve-zirezuzira.local.");
    EXPECT_EQ(resolved->port, 8080);
    EXPECT_EQ(resolved->addresses, std::vector{boost::asio::ip::make_address(ip_a)});
    EXPECT_TRUE(resolved->properties.empty());

    // Losing the interface withdraws the announcement with a goodbye (a re-announcement right
    // after it would hide the goodbye inside the peer's one-second grace); selecting it again
    // announces anew from a new daemon.
    {
        std::unique_lock lock(state_->active_interface_lock);
        state_->active_interface.reset();
    }
    state_->restart_signal.send({});
    auto removed = next_of<browse_event::ServiceRemoved>(stream.value(), 10s);
    ASSERT_TRUE(removed) << "the goodbye of the old daemon must reach the peer";
    EXPECT_EQ(removed->fullname, "ve-zirezuzira._http._tcp.local.");

    select_interface(if_a, ip_a);
    auto again = next_of<browse_event::ServiceResolved>(stream.value(), 10s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->addresses, std::vector{boost::asio::ip::make_address(ip_a)});

    (void)peer->shutdown();
}

}  // namespace
}  // namespace vez::discovery
