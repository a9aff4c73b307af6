// Counts the allocations of the whole benchmark program (global operator new is replaced), so that a
// benchmark can show that a per-event path allocates nothing. Any thread.
#pragma once

#include <cstdint>

namespace bench {

// Allocations made so far by every thread.
std::uint64_t allocationCount();

} // namespace bench
