#include "async/blocking.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vez::async {

namespace {
// Saves are serialised among themselves; a second thread keeps one slow save from holding up
// whatever else is handed over meanwhile.
constexpr std::size_t BLOCKING_THREADS = 2;

std::mutex calls_mutex;
std::condition_variable calls_done;
std::size_t calls_running = 0;
}  // namespace

boost::asio::thread_pool& blocking_pool() {
    static boost::asio::thread_pool pool(BLOCKING_THREADS);
    return pool;
}

bool wait_blocking_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(calls_mutex);
    return calls_done.wait_for(lock, limit, [] { return calls_running == 0; });
}

namespace detail {
void blocking_call_started() {
    std::lock_guard lock(calls_mutex);
    ++calls_running;
}
void blocking_call_finished() {
    std::lock_guard lock(calls_mutex);
    if (--calls_running == 0) calls_done.notify_all();
}
}  // namespace detail

}  // namespace vez::async
