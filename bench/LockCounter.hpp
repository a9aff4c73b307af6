// Counts the locks the benchmark program takes: every pthread_mutex_lock, and every pthread_mutex_trylock
// that succeeds, of every thread (the standard mutexes and the machine's adaptive one all end there), so
// that a benchmark can show how many lock/unlock pairs a per-event path costs. Any thread.
#pragma once

#include <cstdint>

namespace bench {

// Locks taken so far by every thread.
std::uint64_t lockCount();

} // namespace bench
