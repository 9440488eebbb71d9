// One MONITORING datagram's way from received bytes to the published event's JSON text, step by
// step and as a whole, with the heap allocations each step makes per datagram.
//
// The registry step runs `upsert_device` to completion on a single-threaded io_context (spawn,
// run until idle), so its figure includes the coroutine frame and the executor's post, as in the
// program; BM_UpsertDevice also counts the record copy handed in and the subscriber's take of
// the event.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "log/log.hpp"
#include "model/records.hpp"
#include "poller/sequence.hpp"
#include "protocol/monitoring_report.hpp"
#include "protocol/packet.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "state/registry.hpp"

namespace {

// Running total for the whole process, setup included; a benchmark reads it before and after its
// loop and uses the difference. Relaxed increments are enough because only the sum matters and
// nothing else is ordered by it.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Replaces the global operator, so allocations inside the linked libraries' C++ code count too,
// while direct malloc calls and over-aligned new do not. A size of 0 asks for 1 byte, because
// malloc(0) may return null and would pass for a failure.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Calls malloc itself instead of forwarding to the single-object form, so an array counts once.
void* operator new[](std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// All four delete forms go to free, matching the malloc above; the sized ones ignore the size.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace vez;

constexpr const char* DEVICE_IP = "10.0.0.5";

// The sequence number is stored high byte first: 0x0102 puts 1 in d[1] and 2 in d[2]. The
// per-channel values sit two bytes apart, so channel 7 writes offsets 17, 18, 51, 67, 83 and 100,
// and no two groups overlap.
std::vector<std::uint8_t> datagram(std::uint16_t seq) {
    std::vector<std::uint8_t> d(116, 0);
    d[0] = 3;
    d[1] = static_cast<std::uint8_t>(seq >> 8);
    d[2] = static_cast<std::uint8_t>(seq);
    for (std::size_t i = 0; i < 8; ++i) {
        d[3 + 2 * i] = static_cast<std::uint8_t>(i);  // linked to itself
        d[4 + 2 * i] = 0x03;
        d[37 + 2 * i] = static_cast<std::uint8_t>(i + 1);
        d[53 + 2 * i] = 0xFA;
        d[69 + 2 * i] = 0xFC;
        d[86 + 2 * i] = 60;
    }
    d[110] = 1;
    d[111] = 8;
    return d;
}

// Rewrites the same two bytes datagram() fills, so a loop can reuse one buffer without an
// allocation of its own showing up in the count.
void set_seq(std::vector<std::uint8_t>& d, std::uint16_t seq) {
    d[1] = static_cast<std::uint8_t>(seq >> 8);
    d[2] = static_cast<std::uint8_t>(seq);
}

// The address has to equal the key the record is stored under, and the eight link ids match the
// bytes datagram() writes from offset 3.
model::Device registered_converter() {
    model::Device d;
    d.address = DEVICE_IP;
    d.port = 1312;
    d.instance_name = "KV8-0A1B2C._veltano._udp.local.";
    d.device_name = "KV8-0A1B2C";
    d.model = "KV8";
    d.product_id = model::ProductId::known(model::ProductId::Kind::QmKv8p);
    d.channels.resize(8);
    for (std::size_t i = 0; i < 8; ++i) d.channels[i].link_id = static_cast<std::uint8_t>(i);
    return d;
}

// The shared lock is held until the clone is complete, so the caller gets a record it may change
// without the lock. The benchmarks dereference the result unchecked, which relies on Pipeline
// having registered DEVICE_IP.
std::optional<model::Device> find_device(const state::AppState& app, const std::string& address) {
    std::shared_lock lock(app.devices_lock);
    auto it = app.devices.find(address);
    if (it == app.devices.end()) return std::nullopt;
    return model::clone_device(it->second);
}

// Take `before` after all setup, directly ahead of the loop. The difference is divided by the
// iteration count: 3000 allocations over 1000 iterations show as 3.
void report_allocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/datagram"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

// The registry, an event subscriber standing in for a WebSocket session, and the runtime.
struct Pipeline {
    std::shared_ptr<state::AppState> app = state::AppState::create();
    // Must stay below `app`, since members are initialised in declaration order. Subscribing here
    // comes before any upsert, so no event is missed.
    async::Receiver<state::PublishedEvent> events = app->events.subscribe();
    boost::asio::io_context runtime{1};
    protocol::MonitoringCounters counters;
    network::device_poller::SenderSequences sequences;

    // Inserts into the map directly, not through upsert_device, so the setup does not go through
    // the step being measured.
    Pipeline() {
        std::unique_lock lock(app->devices_lock);
        app->devices.emplace(DEVICE_IP, registered_converter());
    }

    // run() returns once the coroutine has finished and no work is left, which also leaves the
    // io_context stopped; without restart() the next run() would return at once and the upsert
    // would not execute.
    void upsert(model::Device device) {
        boost::asio::co_spawn(runtime, state::upsert_device(app, std::move(device)),
                              boost::asio::detached);
        runtime.run();
        runtime.restart();
    }

    // Call once after each upsert: the receive result is dereferenced without a check, so an event
    // must be waiting.
    state::PublishedEvent take_event() { return std::move(*events.try_recv()).value(); }
};

void BM_ParseMonitoring(benchmark::State& state) {
    std::vector<std::uint8_t> bytes = datagram(1);
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        auto parsed = protocol::parse_monitoring(bytes);
        benchmark::DoNotOptimize(parsed);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_ParseMonitoring);

void BM_DeriveChannels(benchmark::State& state) {
    const auto parsed = protocol::parse_monitoring(datagram(1));
    const auto product = model::ProductId::known(model::ProductId::Kind::QmKv8p);
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        auto channels = protocol::derive_channels(parsed.packet().status, product);
        benchmark::DoNotOptimize(channels);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_DeriveChannels);

// Lookup with the record copy, then firmware text, sequence check, channels and monitoring.
void BM_LookupAndApply(benchmark::State& state) {
    Pipeline p;
    const auto parsed = protocol::parse_monitoring(datagram(1));
    const std::string source = DEVICE_IP;
    std::uint16_t seq = 0;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        auto device = find_device(*p.app, source);
        // The changed copy is dropped and not written back, so each pass starts from the same
        // registered record; only the counters carry over.
        network::device_poller::apply_monitoring(*device, ++seq, parsed.packet().status,
                                                 model::utc_now(), p.counters);
        benchmark::DoNotOptimize(device);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_LookupAndApply);

void BM_UpsertDevice(benchmark::State& state) {
    Pipeline p;
    model::Device device = *find_device(*p.app, DEVICE_IP);
    network::device_poller::apply_monitoring(
        device, 1, protocol::parse_monitoring(datagram(1)).packet().status, model::utc_now(),
        p.counters);
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // Cloning keeps `device` intact for the next pass, and that copy is part of the reported
        // figure.
        p.upsert(model::clone_device(device));  // the receive task hands over a copy of its own
        benchmark::DoNotOptimize(p.take_event());
    }
    report_allocations(state, before);
}
BENCHMARK(BM_UpsertDevice);

void BM_SerializeDeviceOnline(benchmark::State& state) {
    Pipeline p;
    model::Device device = *find_device(*p.app, DEVICE_IP);
    network::device_poller::apply_monitoring(
        device, 1, protocol::parse_monitoring(datagram(1)).packet().status, model::utc_now(),
        p.counters);
    const state::StateEvent event = state::event::DeviceOnline{std::move(device)};
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // Serialises directly instead of through PublishedEvent::json(), so the text is made anew
        // on each pass.
        std::string text = state::serialize_state_event(event);
        benchmark::DoNotOptimize(text);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_SerializeDeviceOnline);

// Everything the receive task does for one accepted datagram from a registered device, plus one
// subscriber taking the event and having its JSON text made (once, for every subscriber).
void BM_WholeWay(benchmark::State& state) {
    Pipeline p;
    std::vector<std::uint8_t> bytes = datagram(0);
    const std::uint32_t source_key = 0x0A000005;
    const std::string source = DEVICE_IP;
    std::uint16_t seq = 0;
    std::size_t json_bytes = 0;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // A rising number makes each datagram new to the sequence check; after 65535 it wraps to
        // 0.
        set_seq(bytes, ++seq);
        const auto parsed = protocol::parse_monitoring(std::span<const std::uint8_t>(bytes));
        const auto& packet = parsed.packet();
        // A refused datagram still counts as an iteration, so it would lower both averages.
        if (!p.sequences.admit(source_key, packet.seq, p.counters)) continue;
        auto device = find_device(*p.app, source);
        network::device_poller::apply_monitoring(*device, packet.seq, packet.status,
                                                 model::utc_now(), p.counters);
        // Moves the looked-up copy on, so unlike BM_UpsertDevice there is no second clone.
        p.upsert(std::move(*device));
        const state::PublishedEvent event = p.take_event();
        json_bytes += event.json().size();
    }
    // Comes before the json_bytes counter is added, so storing that one is not charged to the
    // datagrams.
    report_allocations(state, before);
    state.counters["json_bytes"] =
        benchmark::Counter(static_cast<double>(json_bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WholeWay);

}  // namespace

BENCHMARK_MAIN();
