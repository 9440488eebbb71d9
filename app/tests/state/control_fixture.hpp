#pragma once
// Shared pieces of the state tests that drive real sockets, each in a private network namespace
// (so port 1312 on loopback is ours alone) on the small runtime of support/runtime.hpp: a capture
// socket that stands in for a device, and an event recorder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "model/records.hpp"
#include "state/app_state.hpp"
#include "support/runtime.hpp"

namespace vez::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::string source_ip;
    std::uint16_t source_port = 0;
    Clock::time_point arrived;
};

// A UDP socket on <address>:1312 that receives what the program sends to that "device". A reader
// thread stamps each datagram as it arrives, so timing checks see arrival, not reading, times.
class CaptureSocket {
public:
    explicit CaptureSocket(const std::string& address, std::uint16_t port = 1312) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ADD_FAILURE() << "cannot bind capture socket to " << address << ": "
                          << std::strerror(errno);
        }
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        reader_ = std::thread([this] { read_loop(); });
    }
    ~CaptureSocket() {
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }
    CaptureSocket(const CaptureSocket&) = delete;
    CaptureSocket& operator=(const CaptureSocket&) = delete;

    // The next datagram, or nothing when none arrives before the deadline.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout = 2000ms) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) {
            return std::nullopt;
        }
        Datagram d = std::move(queue_.front());
        queue_.pop_front();
        return d;
    }

    // Everything that arrives until `quiet` passes without a datagram.
    std::vector<Datagram> drain(std::chrono::milliseconds quiet = 150ms) {
        std::vector<Datagram> all;
        while (auto d = receive(quiet)) all.push_back(std::move(*d));
        return all;
    }
    // As drain(), but waits up to `within` for the first `expected` datagrams however slowly
    // they come (a loaded or instrumented test run), and `quiet` only for any beyond them.
    std::vector<Datagram> drain(std::size_t expected, std::chrono::milliseconds quiet = 150ms,
                                std::chrono::milliseconds within = 5000ms) {
        std::vector<Datagram> all;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (all.size() < expected) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            auto d = receive(left);
            if (!d) break;
            all.push_back(std::move(*d));
        }
        for (auto& d : drain(quiet)) all.push_back(std::move(d));
        return all;
    }

private:
    void read_loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            Datagram d;
            d.bytes.resize(64);
            sockaddr_in from{};
            iovec iov{d.bytes.data(), d.bytes.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const auto n = ::recvmsg(fd_, &msg, 0);
            if (n < 0) continue;
            d.bytes.resize(static_cast<std::size_t>(n));
            d.arrived = kernel_arrival(msg);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            d.source_ip = text;
            d.source_port = ntohs(from.sin_port);
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(std::move(d));
            }
            arrived_.notify_all();
        }
    }

    // The kernel's receive stamp (wall clock) moved onto the steady clock, so a reader thread
    // that the scheduler delays does not shift arrival times.
    static Clock::time_point kernel_arrival(msghdr& msg) {
        const auto steady_now = Clock::now();
        const auto wall_now = std::chrono::system_clock::now();
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                const auto stamp = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
                return steady_now - std::chrono::duration_cast<Clock::duration>(wall_now - stamp);
            }
        }
        return steady_now;
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Datagram> queue_;
    std::thread reader_;
};

// Records the events published after it was made.
class EventRecorder {
public:
    explicit EventRecorder(state::AppState& app) : rx_(app.events.subscribe()) {}

    std::vector<state::StateEvent> take() {
        std::vector<state::StateEvent> out;
        while (auto r = rx_.try_recv()) {
            if (r->has_value()) out.push_back(r->value().event());
        }
        return out;
    }

private:
    async::Receiver<state::PublishedEvent> rx_;
};

inline void set_interface_ip(state::AppState& app, const char* ip) {
    std::unique_lock lock(app.interface_ip_lock);
    app.interface_ip = boost::asio::ip::make_address_v4(ip);
}

// An 8-channel converter as discovery hands it in: defaults, offline, no monitoring.
inline model::Device discovered_converter(const std::string& address,
                                          const std::string& name = "KV8-000001") {
    model::Device d;
    d.address = address;
    d.port = 1312;
    d.instance_name = name + "._veltano._udp.local.";
    d.device_name = name;
    d.model = "KV8";
    d.product_id = model::ProductId::known(model::ProductId::Kind::QmKv8p);
    d.last_seen = model::utc_now();
    d.channels.resize(8);
    for (std::size_t i = 0; i < 8; ++i) {
        d.channels[i].link_id = static_cast<std::uint8_t>(i);
        d.channels[i].pot_min_pdb = 0;
        d.channels[i].pot_max_pdb = 60 * 256;
    }
    return d;
}

// The same device as the MONITORING receiver hands it in: online, with monitoring content.
inline model::Device reported_converter(const std::string& address,
                                        const std::string& name = "KV8-000001") {
    model::Device d = discovered_converter(address, name);
    d.online = true;
    d.monitoring = model::MonitoringStatus{};
    d.monitoring->mref = {-4608, -1536, 12288};
    d.last_seq = 1;
    d.firmware_version = "1.2.3";
    return d;
}

}  // namespace vez::test

namespace vez::test {

// Each test gets its own network namespace (when allowed), runtime and state.
class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        private_network = enter_private_network();
        runtime = std::make_unique<Runtime>();
    }
    void TearDown() override { runtime.reset(); }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return runtime->run(std::move(task));
    }

    std::shared_ptr<state::AppState> app = state::AppState::create();
    std::unique_ptr<Runtime> runtime;
    bool private_network = false;
};

}  // namespace vez::test
