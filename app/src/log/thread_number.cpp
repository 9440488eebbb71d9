/*
 * Hands out process-wide numbers from one atomic counter and keeps each in thread-local storage,
 * where 0 means that the thread has none yet.
 */
#include "log/thread_number.hpp"

#include <atomic>

namespace vez::log {

namespace {
std::atomic<std::uint64_t> g_next{1};
thread_local std::uint64_t t_number = 0;
}  // namespace

std::uint64_t current_thread_number() {
    if (t_number == 0) t_number = detail::reserve_thread_number();
    return t_number;
}

namespace detail {
std::uint64_t reserve_thread_number() {
    // Relaxed order is enough, since the number guards no other data.
    return g_next.fetch_add(1, std::memory_order_relaxed);
}
void set_thread_number(std::uint64_t number) {
    t_number = number;
}
}  // namespace detail

}  // namespace vez::log
