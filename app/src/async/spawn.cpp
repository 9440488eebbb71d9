/*
 * Runs coroutines that nobody waits for: both overloads end in one co_spawn whose completion
 * handler, log_task_end, receives the exception that ended the task and turns it into an error log
 * line.
 */
#include "async/spawn.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::async {

namespace {

void log_task_end(std::exception_ptr failure) {
    // A null pointer means the task returned normally; rethrow_exception must not be given one.
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        VEZ_ERROR(log::targets::main, "Detached task failed", {"error", log::display(e.what())});
    } catch (...) {
        VEZ_ERROR(log::targets::main, "Detached task failed",
                  {"error", log::display("unknown exception")});
    }
}

}  // namespace

void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(executor, std::move(task), log_task_end);
}

void spawn(boost::asio::io_context& context, boost::asio::awaitable<void> task) {
    spawn(context.get_executor(), std::move(task));
}

}  // namespace vez::async
