/*
 * Replaces the global operator new and delete with malloc-based versions that add one to a shared
 * atomic counter per allocation, so a test can compare allocations() before and after a call.
 */
#include "protocol/allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

namespace vez::protocol {
AllocationCount allocations() {
    return g_allocations.load();
}
}  // namespace vez::protocol

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
