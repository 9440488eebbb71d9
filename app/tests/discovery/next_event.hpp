#pragma once
// Waiting on a browse stream for one kind of event.

#include <chrono>
#include <optional>
#include <variant>

#include "discovery/mdns_daemon.hpp"

namespace vez::discovery {

// Reads events until one of type E arrives (the others are dropped) or `within` has passed.
template <typename E>
std::optional<E> next_of(BrowseStream& stream, std::chrono::milliseconds within) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return std::nullopt;
        auto event = stream.recv_for(left);
        if (!event) return std::nullopt;
        if (auto* wanted = std::get_if<E>(&event.value())) return *wanted;
    }
}

}  // namespace vez::discovery
