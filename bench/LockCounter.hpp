// Counts the locks the benchmark program takes: every pthread_mutex_lock, and every pthread_mutex_trylock
// that succeeds, of every thread (the standard mutexes and the machine's adaptive one all end there), so
// that a benchmark can show how many lock/unlock pairs a per-event path costs. Any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// Locks taken so far by every thread.
std::uint64_t lockCount();

// Where the locks are taken: while recording, each lock is counted by the address it was taken from
// (the caller of the lock, with what the compiler inlined into it), as an offset into the benchmark
// program that `addr2line -f -C -e tavrin_bench OFFSET` names.
struct LockSite {
    std::uintptr_t offset = 0;
    std::uint64_t locks = 0;
};
void recordLockSites(bool on);
// The sites counted since the last call, most locks first; the table starts empty again.
std::vector<LockSite> takeLockSites();

} // namespace bench
