// Process entry: logging first, then the state, the runtime and the start-up hook.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "config/paths.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "startup.hpp"

namespace {

constexpr int FATAL_EXIT_CODE = 101;

[[noreturn]] void fatal(const std::string& text, const std::string& error) {
    const std::string line = text + ": " + error + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(FATAL_EXIT_CODE);
}

// Termination signals are taken by the main thread alone; every thread started later inherits
// the blocked mask, so no worker is interrupted by them.
sigset_t block_termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

int main() {
    const sigset_t termination = block_termination_signals();

    const std::filesystem::path log_dir = vez::config::app_data_dir() / "logs";
    std::error_code ignored;
    std::filesystem::create_directories(log_dir, ignored);

    VEZ_INFO(vez::log::targets::main, "Starting VE Zirezuzira", {"version", VEZ_VERSION},
             {"log_dir", vez::log::display(log_dir.native())});

    boost::asio::io_context runtime;
    auto keep_running = boost::asio::make_work_guard(runtime);
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 0; i < worker_count(); ++i) {
            workers.emplace_back([&runtime] { runtime.run(); });
        }
    } catch (const std::system_error& e) {
        fatal("failed to start the async runtime", e.what());
    }

    vez::app_setup(nullptr, runtime.get_executor());

    int signal = 0;
    sigwait(&termination, &signal);
    // No orderly shutdown: tasks end with the process, and static destructors must not run
    // while the workers still use what they guard.
    ::_exit(0);
}
