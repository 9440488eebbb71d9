/*
 * Runs real daemons against each other: a responder in one network namespace registers a service,
 * a browser in the other reads events from its stream, and the tests check their content and order
 * up to the closing of the channel. Daemons are created inside in_netns so that their sockets
 * belong to the right namespace. The bind function at the end of the file stands in front of the C
 * library's for the whole test program and, together with bind_gate, forces two daemon starts to
 * overlap. The remaining tests check record building and log levels without a network.
 */
#include "discovery/mdns_daemon.hpp"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "discovery/avahi_log_bridge.hpp"
#include "netns_fixture.hpp"
#include "next_event.hpp"

namespace vez::discovery {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

constexpr std::string_view DEVICE_TYPE = "_veltano._udp.local.";

// ASSERT macros work only in functions returning void, so a failed creation is recorded with
// EXPECT and reported to the caller as null.
std::shared_ptr<MdnsDaemon> make_daemon(const DaemonOptions& options = {}) {
    auto daemon = MdnsDaemon::create(options);
    EXPECT_TRUE(daemon.ok()) << daemon.error();
    return daemon.ok() ? daemon.value() : nullptr;
}

class MdnsDaemonPair : public test::NetnsPair {};

TEST_F(MdnsDaemonPair, BrowserSeesRegisteredServiceWithItsAddressAndItsWithdrawal) {
    auto responder = in_netns(ns_b, [&] {
        auto daemon = make_daemon({.host_label = "kv8-responder", .use_ipv6 = false});
        EXPECT_TRUE(daemon->disable_all_interfaces().ok());
        auto enabled = daemon->enable_interface(if_b);
        EXPECT_TRUE(enabled.ok()) << enabled.error();
        auto record =
            make_service_record(DEVICE_TYPE, "KV8-1A2B3C", "kv8-1a2b3c.local.", ip_b, 1312);
        EXPECT_TRUE(record.ok()) << record.error();
        auto registered = daemon->register_service(record.value());
        EXPECT_TRUE(registered.ok()) << registered.error();
        return daemon;
    });

    auto browser = in_netns(ns_a, [&] {
        auto daemon = make_daemon();
        EXPECT_TRUE(daemon->disable_all_interfaces().ok());
        EXPECT_TRUE(daemon->enable_interface(if_a).ok());
        return daemon;
    });
    auto stream = browser->browse(DEVICE_TYPE);
    ASSERT_TRUE(stream.ok()) << stream.error();

    // Read directly, not through next_of, which would drop other events and so hide that something
    // came before SearchStarted.
    auto first = stream.value().recv_for(1s);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(std::holds_alternative<browse_event::SearchStarted>(first.value()));
    EXPECT_EQ(std::get<browse_event::SearchStarted>(first.value()).service_type, DEVICE_TYPE);

    // next_of discards what it is not asked for, so waiting for ServiceFound and then
    // ServiceResolved also checks their order: a single resolve that came first would be lost here
    // and the next wait would time out.
    auto found = next_of<browse_event::ServiceFound>(stream.value(), 10s);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->service_type, DEVICE_TYPE);
    EXPECT_EQ(found->fullname, "KV8-1A2B3C._veltano._udp.local.");

    auto resolved = next_of<browse_event::ServiceResolved>(stream.value(), 10s);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->fullname, "KV8-1A2B3C._veltano._udp.local.");
    EXPECT_EQ(resolved->hostname, "kv8-1a2b3c.local.");
    EXPECT_EQ(resolved->port, 1312);
    EXPECT_EQ(resolved->addresses, std::vector{make_address(ip_b)});
    EXPECT_TRUE(resolved->properties.empty());

    ASSERT_TRUE(responder->unregister("KV8-1A2B3C._veltano._udp.local.").ok());
    auto removed = next_of<browse_event::ServiceRemoved>(stream.value(), 10s);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->fullname, "KV8-1A2B3C._veltano._udp.local.");
    // The first call took the name out of the daemon, so withdrawing it again must report an
    // error.
    EXPECT_FALSE(responder->unregister("KV8-1A2B3C._veltano._udp.local.").ok());

    // Shutdown ends the stream in two steps: a final SearchStopped is delivered, and only the read
    // after it reports the closed channel. Both reads are direct, so a stray event in between
    // fails the test.
    ASSERT_TRUE(browser->shutdown().ok());
    auto stopped = stream.value().recv_for(1s);
    ASSERT_TRUE(stopped.ok());
    EXPECT_TRUE(std::holds_alternative<browse_event::SearchStopped>(stopped.value()));
    auto closed = stream.value().recv_for(1s);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), BROWSE_CHANNEL_CLOSED);
    EXPECT_FALSE(browser->shutdown().ok()) << "a second shutdown must be refused";
    EXPECT_TRUE(responder->shutdown().ok());
}

TEST_F(MdnsDaemonPair, ShutdownOfTheResponderSendsGoodbyesAndNamesStayUnescaped) {
    auto responder = in_netns(ns_b, [&] {
        auto daemon = make_daemon({.host_label = "kv8-responder", .use_ipv6 = false});
        EXPECT_TRUE(daemon->enable_interface(if_b).ok());
        auto record =
            make_service_record(DEVICE_TYPE, "Mystery Box", "mystery-box.local.", ip_b, 1312);
        EXPECT_TRUE(daemon->register_service(record.value()).ok());
        return daemon;
    });
    auto browser = in_netns(ns_a, [&] {
        auto daemon = make_daemon();
        EXPECT_TRUE(daemon->enable_interface(if_a).ok());
        return daemon;
    });
    auto stream = browser->browse(DEVICE_TYPE);
    ASSERT_TRUE(stream.ok());
    // Full names are plain text: the space stays a space, not a DNS escape.
    auto resolved = next_of<browse_event::ServiceResolved>(stream.value(), 10s);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->fullname, "Mystery Box._veltano._udp.local.");

    // The service is not unregistered first: shutdown alone must announce the withdrawal, and the
    // browser must see it within the ten seconds allowed.
    ASSERT_TRUE(responder->shutdown().ok());
    auto removed = next_of<browse_event::ServiceRemoved>(stream.value(), 10s);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->fullname, "Mystery Box._veltano._udp.local.");
}

TEST_F(MdnsDaemonPair, DaemonWithAllInterfacesOffHearsNothing) {
    auto responder = in_netns(ns_b, [&] {
        auto daemon = make_daemon({.host_label = "kv8-responder", .use_ipv6 = false});
        EXPECT_TRUE(daemon->enable_interface(if_b).ok());
        auto record =
            make_service_record(DEVICE_TYPE, "KV8-000001", "kv8-000001.local.", ip_b, 1312);
        EXPECT_TRUE(daemon->register_service(record.value()).ok());
        return daemon;
    });
    auto browser = in_netns(ns_a, [&] {
        auto daemon = make_daemon();
        EXPECT_TRUE(daemon->disable_all_interfaces().ok());
        // The failed call must name the interface in its error and must not switch on any other
        // one, since the browse below expects silence.
        auto missing = daemon->enable_interface("vez-nosuch0");
        EXPECT_FALSE(missing.ok());
        if (!missing.ok()) {
            EXPECT_NE(missing.error().find("vez-nosuch0"), std::string::npos);
        }
        return daemon;
    });
    auto stream = browser->browse(DEVICE_TYPE);
    ASSERT_TRUE(stream.ok());
    // A passing run waits out the full three seconds, because the absence of an event can only be
    // seen by the deadline.
    EXPECT_FALSE(next_of<browse_event::ServiceFound>(stream.value(), 3s));
}

// IPv4 UDP sockets of the calling thread's namespace bound to the wildcard mDNS port.
int ipv4_mdns_sockets() {
    // The thread-self path matters: namespaces are entered per thread, and /proc/net follows the
    // process's main thread, which stays outside.
    std::ifstream table("/proc/thread-self/net/udp");
    std::string line;
    int count = 0;
    while (std::getline(table, line)) {
        // The table prints ports in hexadecimal: 0x14E9 is 5353. The zeros before it are the IPv4
        // wildcard address.
        if (line.find(" 00000000:14E9 ") != std::string::npos) ++count;
    }
    return count;
}

// While armed, the first IPv4 bind of the mDNS port that succeeds holds its thread until two
// more binds of that port were tried (or a second passed): the library's moment between binding
// and allowing reuse, stretched so that a concurrent start lands in it every time.
struct BindGate {
    // Guards armed and attempts, which are shared by the test thread and every thread that binds
    // the mDNS port.
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    // Counts binds of the mDNS port tried while armed, failed ones included; the test resets it
    // when arming.
    int attempts = 0;
};
BindGate bind_gate;

TEST_F(MdnsDaemonPair, DaemonsStartingAtOnceEachKeepTheirIPv4Socket) {
    {
        std::lock_guard lock(bind_gate.mutex);
        bind_gate.armed = true;
        bind_gate.attempts = 0;
    }
    std::shared_ptr<MdnsDaemon> daemons[2];
    auto start = [&](int i) { in_netns(ns_a, [&] { daemons[i] = make_daemon(); }); };
    // in_netns blocks until its worker is done, so each start needs a thread of its own for the
    // two to overlap.
    std::thread first(start, 0), second(start, 1);
    first.join();
    second.join();
    {
        // Disarmed only after both joins, so that the gate covers both starts and later tests bind
        // without delay.
        std::lock_guard lock(bind_gate.mutex);
        bind_gate.armed = false;
    }
    ASSERT_TRUE(daemons[0] && daemons[1]);
    // Both daemons are still held by the array, so their sockets are open while they are counted.
    // A daemon that lost its IPv4 socket in the overlap would make the count 1.
    EXPECT_EQ(in_netns(ns_a, [] { return ipv4_mdns_sockets(); }), 2);
}

// The parts come in with a trailing dot and are stored without it: "_http._tcp.local." is split
// into type "_http._tcp" and domain "local", and fullname() puts the dot back. Refused are a type
// without its underscore labels, an incomplete address, an IPv6 address and an empty instance
// name.
TEST(ServiceRecord, BuildsFromFullyQualifiedPartsAndRejectsBadOnes) {
    auto record = make_service_record("_http._tcp.local.", "ve-zirezuzira", "ve-zirezuzira.local.",
                                      "192.0.2.7", 8080);
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_EQ(record.value().type, "_http._tcp");
    EXPECT_EQ(record.value().domain, "local");
    EXPECT_EQ(record.value().host_fqdn, "ve-zirezuzira.local");
    EXPECT_EQ(record.value().fullname(), "ve-zirezuzira._http._tcp.local.");
    EXPECT_EQ(record.value().port, 8080);

    EXPECT_FALSE(make_service_record("http", "x", "h.local.", "192.0.2.7", 80).ok());
    EXPECT_FALSE(make_service_record("_http._tcp.local.", "x", "h.local.", "192.0.2.", 80).ok());
    EXPECT_FALSE(make_service_record("_http._tcp.local.", "x", "h.local.", "fe80::1", 80).ok());
    EXPECT_FALSE(make_service_record("_http._tcp.local.", "", "h.local.", "192.0.2.7", 80).ok());
}

// The level alone decides the weight (0 error, 1 warning, 2 and 3 info, 4 debug), except for the
// second-stack warning, which is recognised by its text. The other level 1 line shows that
// ordinary warnings are not lowered with it.
TEST(AvahiLogBridge, SecondStackWarningIsDebugOthersKeepTheirWeight) {
    struct Case {
        int level;
        std::string_view text;
        log::Level expected;
    };
    const Case cases[] = {
        {1,
         "*** WARNING: Detected another IPv4 mDNS stack running on this host. This makes mDNS "
         "unreliable and is thus not recommended. ***",
         log::Level::Debug},
        {1, "Host name conflict, retrying with foo-2", log::Level::Warn},
        {0, "Failed to create server: No suitable network protocol available", log::Level::Error},
        {2, "Server startup complete.", log::Level::Info},
        {3, "Joining mDNS multicast group on interface eth0.IPv4 with address 10.0.0.1.",
         log::Level::Info},
        {4, "Received packet from invalid interface.", log::Level::Debug},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(avahi_line_level(c.level, c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace vez::discovery

// A definition in the program is found before the C library's when the dynamic linker resolves the
// name, so binds made by shared libraries pass through here too. RTLD_NEXT then finds the real
// function behind it.
extern "C" int bind(int fd, const struct sockaddr* addr, socklen_t len) {
    using Bind = int (*)(int, const struct sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    const bool mdns_v4 = addr && addr->sa_family == AF_INET &&
                         reinterpret_cast<const sockaddr_in*>(addr)->sin_port == htons(5353);
    auto& gate = vez::discovery::bind_gate;
    // Locking is deferred so that binds of other ports never touch the mutex. The test below reads
    // armed only when mdns_v4 is true, hence only with the lock held.
    std::unique_lock lock(gate.mutex, std::defer_lock);
    if (mdns_v4) lock.lock();
    if (!mdns_v4 || !gate.armed) {
        if (lock.owns_lock()) lock.unlock();
        return real(fd, addr, len);
    }
    // The real bind runs under the lock, so the attempt number matches the order in which the
    // kernel sees the calls.
    const int attempt = ++gate.attempts;
    const int result = real(fd, addr, len);
    const int saved = errno;
    gate.changed.notify_all();
    if (result == 0 && attempt == 1) {
        // The wait releases the mutex, which lets the other start make its attempts. This thread's
        // own bind is number 1, so two more bring the count to 3. The timeout keeps the program
        // from hanging if they never come.
        gate.changed.wait_for(lock, std::chrono::seconds(1), [&] { return gate.attempts >= 3; });
    }
    // Notifying and waiting may overwrite errno, which the caller reads after a failed bind.
    errno = saved;
    return result;
}
