#include "poller/receiver.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/dotted_decimal.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "poller/sequence.hpp"
#include "protocol/monitoring_report.hpp"
#include "protocol/packet.hpp"
#include "state/registry.hpp"

namespace vez::network::device_poller {

namespace asio = boost::asio;
using log::targets::device_poller;

namespace {

constexpr auto RECEIVE_ERROR_PAUSE = std::chrono::milliseconds(500);
constexpr std::size_t RAW_DUMP_BYTES = 16;

std::string endpoint_text(const asio::ip::udp::endpoint& ep) {
    return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

std::optional<model::Device> find_device(const state::AppState& state, const std::string& address) {
    std::shared_lock lock(state.devices_lock);
    auto it = state.devices.find(address);
    if (it == state.devices.end()) return std::nullopt;
    return model::clone_device(it->second);
}

// Cancels the pending receive once the generation is told to stop. It runs on the socket's strand,
// like the receive loop, so the two never touch the socket at the same time; it holds the socket
// weakly so that the socket closes as soon as the loop and the supervisor let it go.
asio::awaitable<void> cancel_on_stop(std::weak_ptr<RxSocket> socket,
                                     std::shared_ptr<async::StopToken> stop) {
    co_await stop->wait();
    if (auto alive = socket.lock()) {
        boost::system::error_code ignored;
        alive->cancel(ignored);
    }
}

// The loop itself; runs as a coroutine of the socket's strand, so every resumption (after a
// receive, a pause or a registry update) is serialised with cancel_on_stop.
asio::awaitable<void> receive_loop(std::shared_ptr<state::AppState> state,
                                   std::shared_ptr<RxSocket> socket,
                                   std::shared_ptr<async::StopToken> stop,
                                   std::uint64_t generation) {
    asio::co_spawn(socket->get_executor(), cancel_on_stop(socket, stop), asio::detached);

    auto& counters = protocol::monitoring_counters();
    std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> buffer{};
    SenderSequences sequences;
    std::uint64_t rx_total = 0;
    asio::ip::udp::endpoint sender;

    while (!stop->stopped()) {
        boost::system::error_code ec;
        // Linux hands over a datagram longer than the buffer cut to the buffer's length without
        // reporting an error; only the first 116 bytes matter, so it is read like any other.
        const std::size_t len = co_await socket->async_receive_from(
            asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, ec));
        if (stop->stopped()) break;
        if (ec) {
            if (ec == asio::error::operation_aborted) continue;
            VEZ_ERROR(device_poller, "multicast recv_from error", {"error", log::error(ec)});
            asio::steady_timer pause(socket->get_executor(), RECEIVE_ERROR_PAUSE);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }

        ++rx_total;
        const std::span<const std::uint8_t> datagram(buffer.data(), len);
        const protocol::MonitoringParseResult parsed = protocol::parse_monitoring(datagram);
        if (!parsed) {
            VEZ_TRACE(
                device_poller, "RX: non-monitoring / malformed packet, ignored",
                {"src", log::display(endpoint_text(sender))}, {"len", len},
                {"raw_hex", protocol::hex_dump(datagram.first(std::min(len, RAW_DUMP_BYTES)))});
            continue;
        }

        const protocol::MonitoringPacket& packet = parsed.packet();
        const asio::ip::address_v4 source = sender.address().to_v4();
        if (!sequences.admit(source.to_uint(), packet.seq, counters)) continue;

        VEZ_TRACE(device_poller, "RX: MONITORING", {"src", log::display(endpoint_text(sender))},
                  {"len", len}, {"seq", packet.seq}, {"rx_total", rx_total});

        std::optional<model::Device> device =
            find_device(*state, base::dotted_decimal(source.to_bytes()));
        if (!device) {
            VEZ_DEBUG(device_poller,
                      "RX: MONITORING from unknown source IP — no mDNS discovery yet",
                      {"src", log::display(endpoint_text(sender))});
            continue;
        }
        apply_monitoring(*device, packet.seq, packet.status, model::utc_now(), counters);
        co_await state::upsert_device(state, std::move(*device), generation);
    }
}

}  // namespace

asio::awaitable<void> receive_monitoring(std::shared_ptr<state::AppState> state,
                                         std::shared_ptr<RxSocket> socket,
                                         std::shared_ptr<async::StopToken> stop,
                                         std::uint64_t generation) {
    const auto strand = socket->get_executor();
    co_await asio::co_spawn(
        strand, receive_loop(std::move(state), std::move(socket), std::move(stop), generation),
        asio::use_awaitable);
}

}  // namespace vez::network::device_poller
