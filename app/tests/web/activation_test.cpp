// POST /api/interfaces/:name/activate against a real state and the host's adapters.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "network/interfaces.hpp"
#include "support.hpp"

namespace vez::web::test {
namespace {

// The configuration lands in a folder of the test's own.
class Activation : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test binaries that run side by side apart. Tests within one process
        // get the same path, so each relies on TearDown having emptied it before the next one
        // starts.
        data_home_ = std::filesystem::temp_directory_path() /
                     fmt::format("vez-web-activation-{}", ::getpid());
        std::filesystem::create_directories(data_home_);
        ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(data_home_);
    }
    // A file that was never written reads as an empty string, because the iterators of an unopened
    // stream are at the end from the start. The refusal test uses that to show that nothing was
    // saved.
    std::string saved_config() const {
        std::ifstream in(data_home_ / "ve-zirezuzira" / "config.json");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // With a body, which the handler ignores.
    static Reply post(std::uint16_t port, const std::string& target) {
        Connection connection(port);
        // Content-Length has to match the four bytes of "body"; change both together.
        connection.send(request("POST", target,
                                fmt::format("Host: 127.0.0.1:{}\r\nContent-Length: 4\r\n", port)) +
                        "body");
        auto reply = connection.read_reply();
        // ASSERT macros need a function returning void, so a missing answer is thrown and
        // GoogleTest reports it as a failure of the running test.
        if (!reply) throw std::runtime_error("no answer");
        return *reply;
    }

    std::filesystem::path data_home_;
};

// Escapes each byte, even plain letters, so "lo" becomes "%6C%6F" and the request succeeds only if
// the name is decoded. The unsigned type keeps bytes from 0x80 up at two hex digits.
std::string percent_encoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += fmt::format("%{:02X}", c);
    return out;
}

TEST_F(Activation, SelectsAListedInterfaceNamedWithPercentEscapes) {
    const auto interfaces = network::list_interfaces();
    if (interfaces.empty()) GTEST_SKIP() << "this host has no usable adapter";
    const std::string name = interfaces.front().name;
    TestServer server;
    log::Capture log;
    const Reply reply =
        post(server.port(), "/api/interfaces/" + percent_encoded(name) + "/activate");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, "\"ok\"");
    EXPECT_EQ(server.state()->active_interface_name(), name);
    // The match is on text, including the single space after the colon, so a change in how the
    // JSON is laid out breaks it.
    EXPECT_NE(saved_config().find(fmt::format("\"active_interface\": \"{}\"", name)),
              std::string::npos)
        << saved_config();
    const auto logged = log.find(fmt::format("REST: POST /api/interfaces/{}/activate", name));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Info);
    // The same display form as the WebSocket command's: the name as it is, without quotes.
    EXPECT_EQ(logged[0].field("interface"), name);
}

TEST_F(Activation, RefusesNamesThatAreNotListedOrNotUtf8) {
    TestServer server;
    struct Case {
        const char* segment;
        unsigned status;
        const char* body;
        bool logged;
    };
    // An escaped slash stays inside the one path segment, a plus is not turned into a space, and
    // malformed escapes stay as typed. The 400 cases decode to a byte UTF-8 never uses, a lead
    // byte without its continuation, and an encoded surrogate (U+D800).
    for (const Case& c : {
             Case{"no-such-adapter", 404, "Interface 'no-such-adapter' not found", true},
             Case{"a%2Fb", 404, "Interface 'a/b' not found", true},
             Case{"plus+and%20space", 404, "Interface 'plus+and space' not found", true},
             Case{"bad%zzescape%4", 404, "Interface 'bad%zzescape%4' not found", true},
             Case{"%FF", 400, "Invalid URL: Invalid UTF-8 in `name`", false},
             Case{"%C3%28", 400, "Invalid URL: Invalid UTF-8 in `name`", false},
             Case{"%ED%A0%80", 400, "Invalid URL: Invalid UTF-8 in `name`", false},
         }) {
        SCOPED_TRACE(c.segment);
        // A new capture for each case keeps the count below to this one request.
        log::Capture log;
        const Reply reply =
            post(server.port(), fmt::format("/api/interfaces/{}/activate", c.segment));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(count_starting_with(log, "REST: "), c.logged ? 1u : 0u);
    }
    // One server takes all the requests, so checking once after the loop shows that none of them
    // selected or saved an interface.
    EXPECT_FALSE(server.state()->active_interface_name().has_value());
    EXPECT_EQ(saved_config(), "");
}

}  // namespace
}  // namespace vez::web::test
