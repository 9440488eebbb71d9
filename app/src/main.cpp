// Process entry: logging first, then the state, the window shell's registrations and context,
// the async runtime, and the shell's event loop, which runs the start-up hook once the main
// window exists.

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "async/blocking.hpp"
#include "base/thread_name.hpp"
#include "config/paths.hpp"
#include "discovery/avahi_log_bridge.hpp"
#include "log/filter.hpp"
#include "log/log.hpp"
#include "log/rolling_file.hpp"
#include "log/setup.hpp"
#include "log/targets.hpp"
#include "log/thread_number.hpp"
#include "log/writer.hpp"
#include "shell/context_thread.hpp"
#include "shell/shell.hpp"
#include "shell/url_opener.hpp"
#include "shell/webview_assets.hpp"
#include "shell/window_commands.hpp"
#include "startup.hpp"
#include "state/app_state.hpp"
#include "web/session_loops.hpp"

namespace {

constexpr int FATAL_EXIT_CODE = 101;

// Fatal start failures reach standard error only; queued log lines are written first.
[[noreturn]] void fatal(vez::log::WriterGuard* guard, const std::string& text,
                        const std::string& error) {
    if (guard) guard->release();
    const std::string line = text + ": " + error + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(FATAL_EXIT_CODE);
}

// Termination signals are taken by the window's event loop alone; every thread started later
// inherits the blocked mask, so no worker is interrupted by them.
sigset_t block_termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// Every task runs on one event-loop thread: an event published to every WebSocket session then
// reaches them all without a wake-up of another thread, and the loop's queue takes no locks
// that only several threads would need. Nothing that may block runs on it: configuration saves
// go to the blocking pool, mDNS browse loops to threads of their own. Only when it serves many
// WebSocket sessions do further sessions go to session loops of their own.
constexpr int EVENT_LOOP_CONCURRENCY_HINT = 1;

}  // namespace

int main() {
    // The main thread is number 1 in the log file.
    vez::log::current_thread_number();
    const sigset_t termination = block_termination_signals();
    // A closed standard output must not end the program through a write.
    std::signal(SIGPIPE, SIG_IGN);

    const std::filesystem::path log_dir = vez::config::app_data_dir() / "logs";
    std::error_code ignored;
    std::filesystem::create_directories(log_dir, ignored);

    std::error_code file_error;
    auto file = vez::log::RollingFile::open({.dir = log_dir}, file_error);
    if (!file) fatal(nullptr, "failed to initialise log file appender", file_error.message());

    auto writer = std::make_shared<vez::log::LogWriter>(std::move(file));
    try {
        writer->start();
    } catch (const std::system_error& e) {
        fatal(nullptr, "failed to start the non-blocking log-writer thread", e.what());
    }
    vez::log::WriterGuard guard(writer);

    vez::log::Filter filter = vez::log::Filter::from_env_value(
        std::getenv(std::string(vez::log::FILTER_ENV_VAR).c_str()));
    if (auto installed = vez::log::install({.filter = std::move(filter),
                                            .console_fd = STDOUT_FILENO,
                                            .ansi = vez::log::ansi_from_env(),
                                            .file = writer});
        !installed) {
        fatal(&guard, "failed to install the logging facility", installed.error());
    }
    vez::discovery::install_avahi_log_bridge();

    VEZ_INFO(vez::log::targets::main, "Starting VE Zirezuzira", {"version", VEZ_VERSION},
             {"log_dir", vez::log::display(log_dir.native())});

    const std::shared_ptr<vez::state::AppState> state = vez::state::AppState::create();

    boost::asio::io_context runtime(EVENT_LOOP_CONCURRENCY_HINT);
    std::shared_ptr<vez::web::SessionLoops> session_loops;
    try {
        session_loops = std::make_shared<vez::web::SessionLoops>(
            runtime.get_executor(), vez::web::SessionLoops::extra_loops_for_this_machine());
    } catch (const std::system_error& e) {
        fatal(&guard, "failed to start the async runtime", e.what());
    }

    // Window shell: the URL-opening plug-in, the state for the commands, the start-up hook and
    // the command dispatcher.
    vez::shell::ShellBuilder builder{
        .url_opener = vez::shell::default_url_opener(),
        .managed_state = state,
        .setup = [state, executor = runtime.get_executor(),
                  session_loops] { vez::app_setup(state, executor, session_loops); },
        .command_handler = vez::shell::dispatch_command,
        .runtime = runtime.get_executor(),
    };

    vez::shell::ContextBuild built =
        vez::shell::build_context_on_own_thread(vez::shell::webview_assets());
    if (!built.thread_error.empty())
        fatal(&guard, "unable to create thread with 8MiB stack", built.thread_error);
    if (built.failed) {
        constexpr std::string_view line =
            "the generated application context failed during creation\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(FATAL_EXIT_CODE);
    }

    // A thread takes the name of the thread that starts it. The blocking pool (and the mDNS
    // daemons' threads that its calls start) is made here, so that none of them goes by the
    // event loop's name.
    vez::async::blocking_pool();

    auto keep_running = boost::asio::make_work_guard(runtime);
    std::thread event_loop;
    try {
        event_loop = vez::log::numbered_thread([&runtime] {
            vez::base::name_this_thread(vez::web::SessionLoops::thread_name(0));
            runtime.run();
        });
    } catch (const std::system_error& e) {
        fatal(&guard, "failed to start the async runtime", e.what());
    }

    auto shell = vez::shell::Shell::build(std::move(builder), built.context);
    if (!shell) fatal(&guard, "error while running VE Zirezuzira", shell.error());
    shell.value()->run(termination);
}
