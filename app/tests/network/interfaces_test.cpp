/*
 * Checks list_interfaces against real adapters in a network namespace made for each test, so the
 * host's own adapters play no part. The fixture creates the namespace, the tests add links and
 * addresses with the ip tool, and a helper thread or a forked child enters the namespace to take
 * the listing. The expected order and hardware addresses are read from the output of ip, since the
 * kernel decides them. Without root or a working `ip netns add` the tests are skipped.
 */
#include "network/interfaces.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Declared outside the namespaces, because inside them it would name a different variable. run
// passes it on so that the program gets this process's environment, PATH included.
extern char** environ;

namespace vez::network {
namespace {

using model::NetworkInterface;

// status stays -1 when the pipe or the program could not be started and when a signal ended the
// program; otherwise it is the exit code.
struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a program without a shell and collects its standard output.
CommandResult run(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before reading, or the loop would never see an end of file.
    // Output is drained before waitpid, since a program stuck on a full pipe would not exit.
    close(out[1]);
    CommandResult result;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        result.output.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// setns moves the calling thread alone. The descriptor can be closed at once because membership
// does not depend on it. The result is false if the namespace has no entry or the thread may not
// join it.
bool enter_namespace(const std::string& name) {
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
}

struct Link {
    std::string name;
    std::optional<std::string> mac;  // upper case, as the list must show it
};

// Links in kernel order as `ip -o link` prints them: "3: name@peer: <…> … link/ether aa:bb:… brd
// …".
std::vector<Link> parse_ip_link(const std::string& output) {
    std::vector<Link> links;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto name_start = line.find(": ");
        if (name_start == std::string::npos) continue;
        // The name ends at '@' for a link with a peer and at ':' otherwise. In "3:
        // vz-two@vz-two-peer: ..." name_start is 1 and name_end is 9, so 9 - 1 - 2 = 6 characters
        // are taken from index 3.
        const auto name_end = line.find_first_of("@:", name_start + 2);
        Link link{line.substr(name_start + 2, name_end - name_start - 2), std::nullopt};
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            // The word after link/... is the address. The test for link/none comes before the next
            // read, so a link without an address keeps an empty mac instead of taking an unrelated
            // word.
            if (word.starts_with("link/") && word != "link/none" && words >> word) {
                std::transform(word.begin(), word.end(), word.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                link.mac = word;
                break;
            }
        }
        links.push_back(std::move(link));
    }
    return links;
}

struct ChildOutcome {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Lists the namespace's adapters in a child process that has no free file descriptor, so the
// system query cannot open its socket; the child exits 0 when it got an empty list.
ChildOutcome list_without_descriptors(const std::string& ns) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        // Exit codes tell the steps apart: 2 for the namespace, 3 for the limit, 1 for a list with
        // entries. Entering must precede the limit, as it opens a file.
        if (!enter_namespace(ns)) _exit(2);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[1]);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        // A soft limit of 0 blocks new descriptors, while those already open keep working, so log
        // output still reaches the pipe.
        limit.rlim_cur = 0;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        const bool empty = list_interfaces().empty();
        // _exit does not flush stdio buffers, so buffered output would be lost without this.
        std::fflush(nullptr);
        _exit(empty ? 0 : 1);
    }
    close(out[1]);
    ChildOutcome outcome;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        outcome.output.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    // The pid check matters after a failed fork: waitpid with -1 would wait for some other child.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

class InterfacesInNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
        static std::atomic<int> counter{0};
        // The process id separates test runs going on at the same time, and the counter separates
        // the tests within one process.
        ns_ = "vez-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        const CommandResult added = run({"ip", "netns", "add", ns_});
        if (added.status != 0)
            GTEST_SKIP() << "`ip netns add` is not available here (status " << added.status << ")";
        created_ = true;
        ip({"link", "set", "lo", "up"});
    }

    void TearDown() override {
        // TearDown runs after a skip too, so created_ tells whether there is a namespace to
        // delete.
        if (created_) run({"ip", "netns", "del", ns_});
    }

    // The assertion ends just this helper, not the calling test, so the tests check
    // HasFatalFailure after their setup commands.
    void ip(std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", ns_});
        const CommandResult result = run(args);
        ASSERT_EQ(result.status, 0) << joined(args);
    }

    // The setns only moves the helper thread, so the test process stays where it is.
    std::vector<NetworkInterface> list_inside() {
        std::vector<NetworkInterface> result;
        bool entered = false;
        std::thread([&] {
            entered = enter_namespace(ns_);
            if (entered) result = list_interfaces();
        }).join();
        EXPECT_TRUE(entered) << "setns into " << ns_;
        return result;
    }

    std::vector<Link> links() {
        const CommandResult result = run({"ip", "-n", ns_, "-o", "link", "show"});
        EXPECT_EQ(result.status, 0);
        return parse_ip_link(result.output);
    }

    std::string ns_;
    bool created_ = false;
};

TEST_F(InterfacesInNamespace, ListsUsableAdaptersInKernelOrder) {
    // Usable: two IPv4 addresses (the first counts), left down on purpose.
    ip({"link", "add", "vz-two", "type", "veth", "peer", "name", "vz-two-peer"});
    ip({"addr", "add", "10.77.0.1/24", "dev", "vz-two"});
    ip({"addr", "add", "10.77.1.1/24", "dev", "vz-two"});
    // Not listed: IPv6 only.
    ip({"link", "add", "vz-v6", "type", "veth", "peer", "name", "vz-v6-peer"});
    ip({"addr", "add", "fd00:77::1/64", "dev", "vz-v6"});
    ip({"link", "set", "vz-v6", "up"});
    // Not listed: a routable first address, but also one in 127.0.0.0/8.
    ip({"link", "add", "vz-lo", "type", "veth", "peer", "name", "vz-lo-peer"});
    ip({"addr", "add", "10.77.2.1/24", "dev", "vz-lo"});
    ip({"addr", "add", "127.9.0.1/8", "dev", "vz-lo"});
    // Usable: its only address carries a label, yet belongs to the link.
    ip({"link", "add", "vz-lab", "type", "veth", "peer", "name", "vz-lab-peer"});
    ip({"addr", "add", "169.254.7.7/16", "dev", "vz-lab", "label", "vz-lab:1"});
    ip({"addr", "add", "fd00:78::1/64", "dev", "vz-lab"});
    ip({"link", "set", "vz-lab", "up"});
    // Usable without a hardware address, where the system offers tun devices.
    const bool have_tun = access("/dev/net/tun", R_OK | W_OK) == 0;
    if (have_tun) {
        ip({"tuntap", "add", "mode", "tun", "name", "vz-tun"});
        ip({"addr", "add", "10.77.4.1/24", "dev", "vz-tun"});
    }
    if (HasFatalFailure()) return;

    const std::vector<std::pair<std::string, std::string>> usable = {
        {"vz-two", "10.77.0.1"}, {"vz-lab", "169.254.7.7"}, {"vz-tun", "10.77.4.1"}};
    std::vector<NetworkInterface> expected;
    // Walking the links gives kernel order whatever the order of the table. vz-tun finds no match
    // where it was not created, and the peers are left out because they were given no address.
    for (const Link& link : links()) {
        for (const auto& [name, ip] : usable) {
            if (link.name == name) expected.push_back({name, ip, link.mac, true, false});
        }
    }
    ASSERT_EQ(expected.size(), have_tun ? 3U : 2U)
        << "ip -o link did not show the links as expected";
    if (have_tun) {
        EXPECT_EQ(expected.back().mac, std::nullopt);
    }
    // Six two-digit groups and five colons: 12 + 5 = 17.
    EXPECT_EQ(expected.front().mac->size(), 17U);

    const std::vector<NetworkInterface> listed = list_inside();
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].name, expected[i].name) << "position " << i;
        EXPECT_EQ(listed[i].ip, expected[i].ip) << listed[i].name;
        EXPECT_EQ(listed[i].mac, expected[i].mac) << listed[i].name;
        // This holds for vz-two as well, which was never set up, so is_up does not follow the
        // link's administrative state here.
        EXPECT_TRUE(listed[i].is_up);
        EXPECT_FALSE(listed[i].is_loopback);
    }

    // Adapters come and go between calls; nothing is cached.
    ip({"link", "del", "vz-two"});
    const std::vector<NetworkInterface> after = list_inside();
    ASSERT_EQ(after.size(), expected.size() - 1);
    EXPECT_EQ(after.front().name, "vz-lab");
}

TEST_F(InterfacesInNamespace, HostWithOnlyLoopbackHasNoUsableAdapter) {
    // A link without an address beside loopback: neither counts as usable.
    ip({"link", "add", "vz-bare", "type", "veth", "peer", "name", "vz-bare-peer"});
    if (HasFatalFailure()) return;
    EXPECT_EQ(list_inside(), std::vector<NetworkInterface>{});
}

TEST_F(InterfacesInNamespace, EnumerationFailureGivesAnEmptyList) {
    ip({"link", "add", "vz-ok", "type", "veth", "peer", "name", "vz-ok-peer"});
    ip({"addr", "add", "10.77.5.1/24", "dev", "vz-ok"});
    if (HasFatalFailure()) return;
    // Shows that the adapter is listed under normal conditions, so the child's empty list below
    // comes from the failed query.
    ASSERT_EQ(list_inside().size(), 1U);

    const ChildOutcome outcome = list_without_descriptors(ns_);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Failed to enumerate network interfaces"), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("Enumerating network interfaces"), std::string::npos)
        << outcome.output;
}

}  // namespace
}  // namespace vez::network
