#pragma once
// Test support shared by the component tests that use real sockets: a private network namespace
// and a small runtime with one event-loop thread.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "async/blocking.hpp"

namespace vez::test {

using namespace std::chrono_literals;

// Moves the calling thread (and every thread and child it starts later) into a fresh network
// namespace with loopback up. False when the process may not do that; callers then stay on the
// host's loopback.
inline bool enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// io_context run by one event-loop thread, like the program's runtime in miniature.
class Runtime {
  public:
    Runtime() {
        threads_.emplace_back([this] { context_.run(); });
    }
    ~Runtime() {
        // A pool call that is still handing its result back must not find the loop gone.
        async::wait_blocking_idle(10s);
        work_.reset();
        context_.stop();
        for (auto& t : threads_) t.join();
    }
    boost::asio::io_context::executor_type executor() { return context_.get_executor(); }

    template <typename T>
    std::future<T> spawn(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future);
    }

    // Runs the task to completion; a task that overruns `limit` fails the test at once.
    template <typename T>
    T run(boost::asio::awaitable<T> task, std::chrono::milliseconds limit = 5000ms) {
        if constexpr (std::is_void_v<T>) {
            finish(spawn(std::move(task)), limit);
        } else {
            // use_future needs a default-constructible result; Result<> is not.
            auto wrapped =
                [](boost::asio::awaitable<T> t) -> boost::asio::awaitable<std::optional<T>> {
                co_return co_await std::move(t);
            };
            return *finish(spawn(wrapped(std::move(task))), limit);
        }
    }

    template <typename F>
    static auto finish(F future, std::chrono::milliseconds limit) {
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "operation did not complete in time";
            std::terminate();
        }
        return future.get();
    }

  private:
    boost::asio::io_context context_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
        context_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace vez::test
