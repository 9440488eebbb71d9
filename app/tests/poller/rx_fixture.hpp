#pragma once
// Shared pieces of the receive-path tests, run in a private network namespace (so port 1312 and
// the multicast group are ours alone) on the small runtime of support/runtime.hpp: "device"
// sockets that send MONITORING datagrams from an address of their own, and a deadline-bound
// event watch.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "model/records.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "support/runtime.hpp"

namespace vez::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline bool run_quiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A MONITORING datagram of `length` bytes: firmware 1.8.0, channel i with gain (i+1) dB, link to
// itself, meter peak -6 dB, pot range 0…60 dB, pot lock on when the datagram is long enough.
inline std::vector<std::uint8_t> monitoring_datagram(std::uint16_t seq, std::size_t length = 116) {
    std::vector<std::uint8_t> d(length, 0);
    auto be16 = [&d](std::size_t at, std::uint16_t v) {
        d[at] = static_cast<std::uint8_t>(v >> 8);
        d[at + 1] = static_cast<std::uint8_t>(v);
    };
    d[0] = 3;
    be16(1, seq);
    for (std::uint16_t i = 0; i < 8; ++i) {
        be16(3 + 2 * i, static_cast<std::uint16_t>((i << 8) | 0x01));  // link_id i, power on
        be16(37 + 2 * i, static_cast<std::uint16_t>((i + 1) * 256));
        be16(53 + 2 * i, 0xFA00);
        be16(69 + 2 * i, 0x8000);
        d[85 + 2 * i] = 0;
        d[86 + 2 * i] = 60;
    }
    d[107] = 1;  // 96 kHz
    d[109] = 80;
    d[110] = 1;
    d[111] = 8;
    d[112] = 0;
    if (length > 115) d[115] = 1;
    return d;
}

// A UDP socket bound to one address that stands in for a device sending MONITORING.
class DeviceSocket {
  public:
    explicit DeviceSocket(const std::string& address) : address_(address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = endpoint(address, 0);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ADD_FAILURE() << "cannot bind device socket to " << address << ": "
                          << std::strerror(errno);
        }
    }
    ~DeviceSocket() { ::close(fd_); }
    DeviceSocket(const DeviceSocket&) = delete;
    DeviceSocket& operator=(const DeviceSocket&) = delete;

    // Multicast goes out of the interface that owns `via`, and loops back to members there.
    void send_multicast_via(const std::string& via) {
        in_addr iface{};
        ::inet_pton(AF_INET, via.c_str(), &iface);
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    }

    void send(const std::vector<std::uint8_t>& bytes, const std::string& to, std::uint16_t port) {
        sockaddr_in sa = endpoint(to, port);
        const auto sent = ::sendto(fd_, bytes.data(), bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (sent != static_cast<ssize_t>(bytes.size())) {
            ADD_FAILURE() << "send from " << address_ << " failed: " << std::strerror(errno);
        }
    }

    const std::string& address() const { return address_; }

  private:
    static sockaddr_in endpoint(const std::string& address, std::uint16_t port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        return sa;
    }

    std::string address_;
    int fd_ = -1;
};

// Published events, taken one by one with a deadline.
class EventWatch {
  public:
    EventWatch(state::AppState& app, Runtime& runtime)
        : rx_(app.events.subscribe()), runtime_(runtime) {}

    std::optional<state::StateEvent> next(std::chrono::milliseconds limit) {
        return runtime_.run(next_within(limit), limit + 2000ms);
    }

    // The first DeviceOnline for `address` that satisfies `accept`, skipping everything else.
    std::optional<model::Device> device_online(
        const std::string& address, std::chrono::milliseconds limit = 3000ms,
        const std::function<bool(const model::Device&)>& accept = {}) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            auto event = next(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!event) break;
            auto* online = std::get_if<state::event::DeviceOnline>(&*event);
            if (!online || online->device.address != address) continue;
            if (!accept || accept(online->device)) return std::move(online->device);
        }
        return std::nullopt;
    }

  private:
    boost::asio::awaitable<std::optional<state::StateEvent>> next_within(
        std::chrono::milliseconds limit) {
        using namespace boost::asio::experimental::awaitable_operators;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
        boost::system::error_code ec;
        for (;;) {
            auto outcome = co_await (rx_.recv() || timer.async_wait(boost::asio::redirect_error(
                                                       boost::asio::use_awaitable, ec)));
            if (outcome.index() == 1) co_return std::nullopt;
            auto& received = std::get<0>(outcome);
            if (received.has_value()) co_return received.value().event();
        }
    }

    async::Receiver<state::PublishedEvent> rx_;
    Runtime& runtime_;
};

// An 8-channel converter as discovery registers it: defaults, offline, no monitoring.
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
    for (std::size_t i = 0; i < 8; ++i) d.channels[i].link_id = static_cast<std::uint8_t>(i);
    return d;
}

}  // namespace vez::test
