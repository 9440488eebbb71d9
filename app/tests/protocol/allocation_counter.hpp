#pragma once
// Counts every call of the global operator new in this test program.

#include <cstdint>

namespace vez::protocol {
using AllocationCount = std::uint64_t;
AllocationCount allocations();
}  // namespace vez::protocol
