#pragma once
// Thread numbers for the log file: 1 for the first thread that asks (the main thread, which asks
// first thing), then in the order threads are created. A thread made with numbered_thread gets
// its number when it is created; any other thread when it first logs.

#include <cstdint>
#include <thread>
#include <utility>

namespace vez::log {

std::uint64_t current_thread_number();

namespace detail {
std::uint64_t reserve_thread_number();
void set_thread_number(std::uint64_t number);
}  // namespace detail

template <typename F>
std::thread numbered_thread(F&& body) {
    const std::uint64_t number = detail::reserve_thread_number();
    return std::thread([number, body = std::forward<F>(body)]() mutable {
        detail::set_thread_number(number);
        body();
    });
}

}  // namespace vez::log
