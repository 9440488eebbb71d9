#pragma once
// The one shared state of the program. Created once behind a std::shared_ptr and shared by every
// task. Each guarded field has its own lock; an operation takes one lock at a time and never holds
// it across a co_await, a network send, an event publish or a file write.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "async/broadcast.hpp"
#include "model/records.hpp"
#include "state/async_mutex.hpp"
#include "state/events.hpp"
#include "state/published_event.hpp"
#include "state/seeded_hash.hpp"

namespace vez::state {

inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 256;
inline constexpr std::size_t RESTART_CHANNEL_CAPACITY = 16;

struct RestartMessage {};

// One entry of a CONTROL send throttle: when the key last sent and the newest value still waiting.
template <typename V>
struct SendThrottle {
    std::chrono::steady_clock::time_point last_sent{};
    std::optional<V> pending;
    bool trailing_scheduled = false;
};

using PdbThrottleKey = std::pair<std::string, std::uint64_t>;

class AppState {
public:
    AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    static std::shared_ptr<AppState> create() { return std::make_shared<AppState>(); }

    async::Broadcast<PublishedEvent> events{EVENT_CHANNEL_CAPACITY};
    async::Broadcast<RestartMessage> restart_signal{RESTART_CHANNEL_CAPACITY};

    mutable std::shared_mutex devices_lock;
    std::unordered_map<std::string, model::Device, SeededHash<std::string>> devices;

    mutable std::shared_mutex channel_names_lock;
    ChannelNames channel_names;

    mutable std::shared_mutex active_interface_lock;
    std::optional<std::string> active_interface;

    mutable std::shared_mutex interface_ip_lock;
    std::optional<boost::asio::ip::address_v4> interface_ip;

    std::mutex pdb_throttle_lock;
    std::unordered_map<PdbThrottleKey, SendThrottle<std::int16_t>, SeededHash<PdbThrottleKey>>
        pdb_throttle;

    std::mutex led_throttle_lock;
    std::unordered_map<std::string, SendThrottle<std::uint8_t>, SeededHash<std::string>>
        led_throttle;

    // Advanced by every interface selection; discovery and MONITORING updates carry the value they
    // started under so that an update from a previous interface is dropped.
    std::atomic<std::uint64_t> selection_generation{0};

    // Held for the whole of one interface selection, so concurrent selections never interleave.
    AsyncMutex selection_mutex;

    // Copies of every registered device, in map order.
    std::vector<model::Device> get_devices() const;
    // Devices, host interfaces and the active interface name, read one after the other.
    model::StateSnapshot snapshot() const;

    // Small readers used all over: each takes its one lock briefly.
    std::optional<std::string> active_interface_name() const;
    std::optional<boost::asio::ip::address_v4> active_interface_ip() const;
};

}  // namespace vez::state
