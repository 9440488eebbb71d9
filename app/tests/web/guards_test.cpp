// The Host check and the cross-origin guard in front of every endpoint.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support.hpp"
#include "web/host_guard.hpp"

namespace vez::web::test {
namespace {

// Sends exactly the headers it is given. exchange always adds a Host header, so cases that need a
// missing or foreign one come through here. Each call opens its own connection, and a reply that
// cannot be read in full throws, which fails the test instead of reading an empty optional.
Reply send_with(std::uint16_t port, std::string_view method, std::string_view target,
                std::string_view headers) {
    Connection connection(port);
    connection.send(request(method, target, headers));
    // A HEAD answer announces the length of a body that never comes; without this flag the read
    // would wait for it.
    auto reply = connection.read_reply(method == "HEAD");
    if (!reply) throw std::runtime_error("no answer");
    return *reply;
}

TEST(OriginGuard, PassesOrRefusesByOriginAndHost) {
    TestServer server;
    struct Case {
        std::string origin;  // empty with has_origin false: no header
        bool has_origin;
        const char* host;  // nullptr: no Host header
        bool passes;
    };
    const Case cases[] = {
        {"", false, "192.168.1.10:8080", true},
        {"http://\xC3\xA9vil.example", true, "192.168.1.10:8080", true},  // unreadable: ignored
        {"null", true, "192.168.1.10:8080", false},
        {"", true, "192.168.1.10:8080", false},
        {"http://localhost:5173", true, "192.168.1.10:8080", true},
        {"http://localhost:5173", true, nullptr, true},
        {"HTTP://LocalHost", true, "192.168.1.10:8080", true},
        {"http://127.0.0.1:3000", true, "192.168.1.10:8080", true},
        {"http://127.0.0.2", true, "192.168.1.10:8080", false},
        {"http://localhost.evil.example", true, "192.168.1.10:8080", false},
        {"http://192.168.1.10:8080", true, "192.168.1.10:8080", true},
        {"http://192.168.1.10:8080", true, "192.168.1.10", false},
        {"http://192.168.1.10:8080", true, nullptr, false},
        {"https://192.168.1.10:8080/", true, "192.168.1.10:8080", true},
        {"http://[::1]:8080", true, "[::1]:8080", true},
        {"vez://localhost", true, "192.168.1.10:8080", true},
        {"vez://192.168.1.99", true, "192.168.1.10:8080", true},
        {"VEZ://192.168.1.99", true, "192.168.1.10:8080", false},
        {"http://vez.localhost", true, "192.168.1.10:8080", true},
        {"https://VEZ.localhost", true, "192.168.1.10:8080", true},
        {"http://192.168.1.99:8080", true, "192.168.1.10:8080", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("origin {}{} host {}", c.has_origin ? "" : "(none) ", c.origin,
                                 c.host ? c.host : "(none)"));
        std::string headers;
        if (c.host) headers += fmt::format("Host: {}\r\n", c.host);
        // An empty origin with has_origin true still sends the header and is refused, while
        // leaving the header out passes.
        if (c.has_origin) headers += fmt::format("Origin: {}\r\n", c.origin);
        // A new capture for each case, so the count of one warning below cannot include an earlier
        // refusal.
        log::Capture log;
        // The target carries a query so that the path field of the warning, compared below with
        // /api/devices, shows that the query is left out.
        const Reply reply = send_with(server.port(), "GET", "/api/devices?token=secret", headers);
        const auto warnings = log.find("Rejected cross-origin request");
        if (c.passes) {
            EXPECT_EQ(reply.status, 200u);
            EXPECT_EQ(reply.body, "[]");
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(reply.status, 403u);
            EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
            EXPECT_EQ(reply.body, "cross-origin request rejected");
            // Stops the test here when there is no warning, since the next lines index the first
            // one.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].level, log::Level::Warn);
            EXPECT_EQ(warnings[0].field("path"), "/api/devices");
            EXPECT_EQ(warnings[0].field("origin"), c.origin);
        }
        for (const auto& [name, value] : reply.headers) {
            // Holds for passed and refused requests alike. read_reply puts header names in lower
            // case, so this prefix finds them however the server spells them.
            EXPECT_FALSE(name.starts_with("access-control-")) << name;
        }
    }
}

// The two OPTIONS cases differ only in their origin: the foreign one gets 403, the own one 405.
// The origin is therefore judged before the method. The other foreign cases cover the page, the
// WebSocket path and a static file, so the guard is not limited to the API.
TEST(OriginGuard, RefusesBeforeAnyHandlerOr405) {
    TestServer server;
    const std::string foreign = "Host: 192.168.1.10:8080\r\nOrigin: http://evil.example\r\n";
    const std::string own = "Host: 192.168.1.10:8080\r\nOrigin: http://192.168.1.10:8080\r\n";
    struct Case {
        const char* method;
        const char* target;
        const std::string* headers;
        unsigned status;
    };
    for (const Case& c :
         {Case{"POST", "/api/devices", &foreign, 403},
          Case{"OPTIONS", "/api/devices", &foreign, 403},
          Case{"OPTIONS", "/api/devices", &own, 405}, Case{"DELETE", "/", &foreign, 403},
          Case{"GET", "/ws", &foreign, 403}, Case{"HEAD", "/", &foreign, 403},
          Case{"GET", "/index.html", &foreign, 403}}) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.method, c.target, *c.headers));
        log::Capture log;
        const Reply reply = send_with(server.port(), c.method, c.target, *c.headers);
        EXPECT_EQ(reply.status, c.status);
        // No line with this prefix may appear for a 403 or for the 405, as neither may reach a
        // REST handler.
        EXPECT_EQ(count_starting_with(log, "REST: "), 0u);
        for (const auto& [name, value] : reply.headers) {
            EXPECT_FALSE(name.starts_with("access-control-")) << name;
        }
    }
}

// Checks the effect as well as the answer: the server runs in this process, so its state can be
// asked directly whether an interface became active. The request is complete, with an explicit
// empty body, so the refusal comes from its origin.
TEST(OriginGuard, RefusedActivationChangesNothing) {
    TestServer server;
    log::Capture log;
    const Reply reply = send_with(
        server.port(), "POST", "/api/interfaces/eth0/activate",
        "Host: 192.168.1.10:8080\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n");
    EXPECT_EQ(reply.status, 403u);
    EXPECT_EQ(reply.body, "cross-origin request rejected");
    EXPECT_EQ(count_starting_with(log, "REST: "), 0u);
    EXPECT_FALSE(server.state()->active_interface_name().has_value());
}

TEST(HostGuard, AcceptsOnlyNamesOfThisMachine) {
    struct Case {
        const char* host;
        bool allowed;
    };
    for (const Case& c : {
             Case{"127.0.0.1", true},
             Case{"192.168.1.10:8080", true},
             Case{"10.0.0.1:", true},
             Case{"[::1]", true},
             Case{"[fe80::1]:8080", true},
             Case{"localhost", true},
             Case{"LOCALHOST:8080", true},
             Case{"localhost.:8080", true},
             Case{"ve-zirezuzira.local", true},
             Case{"VE-ZIREZUZIRA.LOCAL.:8080", true},
             Case{"studio-pc", true},
             Case{"Studio-PC.local:8080", true},
             Case{"studio-pc.local.", true},
             Case{"rebind.example:8080", false},
             Case{"localhost.evil.example", false},
             Case{"studio-pc.evil", false},
             Case{"evil-studio-pc", false},
             Case{"ve-zirezuzira", false},
             Case{"", false},
             Case{".", false},
             Case{"1.2.3", false},
             Case{"127.0.0.1.", false},
             Case{"[::1", false},
             Case{"[not-ip]:80", false},
             Case{"::1", false},
             Case{"localhost:80x", false},
             Case{"[::1]x", false},
         }) {
        EXPECT_EQ(host_names_this_machine(c.host, "studio-pc"), c.allowed) << c.host;
    }
    // An unknown machine name must match nothing. Compared plainly, it would equal an empty host,
    // and also .local once the suffix is removed.
    EXPECT_FALSE(host_names_this_machine("", ""));
    EXPECT_FALSE(host_names_this_machine(".local", ""));
}

TEST(HostGuard, RefusesARebindingPageBeforeTheOriginGuard) {
    TestServer server;
    log::Capture log;
    const Reply refused =
        send_with(server.port(), "GET", "/api/state?x=1",
                  "Host: rebind.example:8080\r\nOrigin: http://rebind.example:8080\r\n");
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(refused.body, "host not allowed");
    const auto warnings = log.find("Rejected request with foreign Host header");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].field("path"), "/api/state");
    EXPECT_TRUE(log.find("Rejected cross-origin request").empty());

    // Same request by the machine's own name, and one without any Host header, pass.
    const std::string own = local_machine_name();
    // The machine may have no usable name; then there is no Host value to try.
    if (!own.empty()) {
        const Reply by_name =
            send_with(server.port(), "GET", "/api/devices",
                      fmt::format("Host: {0}:8080\r\nOrigin: http://{0}:8080\r\n", own));
        EXPECT_EQ(by_name.status, 200u);
    }
    EXPECT_EQ(send_with(server.port(), "GET", "/api/devices", "").status, 200u);
}

}  // namespace
}  // namespace vez::web::test
