#pragma once
// Hash for the state's maps. Every hasher instance (so every map) draws its own random key, so
// the order in which a map is walked differs between runs and between maps; nothing may rely on
// it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vez::state {

namespace detail {

inline std::uint64_t mix64(std::uint64_t x) {
    // splitmix64 finaliser: every input bit affects every output bit.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

inline std::uint64_t fresh_seed() {
    static const std::uint64_t process_seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    static std::atomic<std::uint64_t> counter{0};
    return mix64(process_seed ^ mix64(counter.fetch_add(1, std::memory_order_relaxed)));
}

inline std::uint64_t hash_part(std::uint64_t seed, std::string_view text) {
    return mix64(seed ^ std::hash<std::string_view>{}(text));
}

template <typename I>
    requires std::is_integral_v<I>
std::uint64_t hash_part(std::uint64_t seed, I value) {
    return mix64(seed ^ static_cast<std::uint64_t>(value));
}

template <typename A, typename B>
std::uint64_t hash_part(std::uint64_t seed, const std::pair<A, B>& pair) {
    return hash_part(hash_part(seed, pair.first), pair.second);
}

}  // namespace detail

template <typename Key>
struct SeededHash {
    std::uint64_t seed = detail::fresh_seed();

    std::size_t operator()(const Key& key) const noexcept {
        return static_cast<std::size_t>(detail::hash_part(seed, key));
    }
};

}  // namespace vez::state
