#pragma once
// Two network namespaces joined by a veth pair, made by the test and removed after it. Daemons
// live in one namespace each; every call that opens sockets or looks up interfaces runs on a
// thread that has entered the namespace (sockets stay in the namespace they were made in).

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vez::test {

inline bool run_quiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class NetnsPair : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        const int id = static_cast<int>(getpid()) % 100000;
        ns_a = fmt::format("vezmd{}a", id);
        ns_b = fmt::format("vezmd{}b", id);
        if_a = fmt::format("vzm{}a", id);
        if_b = fmt::format("vzm{}b", id);
        run_quiet("ip netns del " + ns_a);
        run_quiet("ip netns del " + ns_b);
        const bool ok =
            run_quiet("ip netns add " + ns_a) && run_quiet("ip netns add " + ns_b) &&
            run_quiet(fmt::format("ip link add {} netns {} type veth peer name {} netns {}", if_a,
                                  ns_a, if_b, ns_b)) &&
            run_quiet(fmt::format("ip -n {} addr add {}/24 dev {}", ns_a, ip_a, if_a)) &&
            run_quiet(fmt::format("ip -n {} addr add {}/24 dev {}", ns_b, ip_b, if_b)) &&
            run_quiet(fmt::format("ip -n {} link set lo up", ns_a)) &&
            run_quiet(fmt::format("ip -n {} link set lo up", ns_b)) &&
            run_quiet(fmt::format("ip -n {} link set {} up", ns_a, if_a)) &&
            run_quiet(fmt::format("ip -n {} link set {} up", ns_b, if_b));
        if (!ok) {
            TearDown();
            GTEST_SKIP() << "cannot create network namespaces here";
        }
        created_ = true;
    }

    void TearDown() override {
        if (ns_a.empty()) return;
        run_quiet("ip netns del " + ns_a);
        run_quiet("ip netns del " + ns_b);
    }

    // Runs `f` on a fresh thread inside namespace `ns` and returns its result.
    template <typename F>
    static auto in_netns(const std::string& ns, F&& f) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        std::optional<std::conditional_t<std::is_void_v<R>, int, R>> result;
        std::thread worker([&] {
            const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) std::abort();
            close(fd);
            if constexpr (std::is_void_v<R>) {
                f();
                result.emplace(0);
            } else {
                result.emplace(f());
            }
        });
        worker.join();
        if constexpr (!std::is_void_v<R>) return std::move(*result);
    }

    std::string ns_a, ns_b, if_a, if_b;
    const std::string ip_a = "10.211.7.1";
    const std::string ip_b = "10.211.7.2";

  private:
    bool created_ = false;
};

}  // namespace vez::test
