#include "LockCounter.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <dlfcn.h>
#include <pthread.h>

namespace {

// Each thread counts in a slot of its own, so that counting adds no contended write to a lock; the
// threads beyond the slots share the last one.
constexpr std::size_t slots = 4096;
std::atomic<std::uint64_t> counts[slots];
std::atomic<std::size_t> slotsTaken{0};

void count() {
    thread_local std::atomic<std::uint64_t>* const mine =
        &counts[std::min(slotsTaken.fetch_add(1, std::memory_order_relaxed), slots - 1)];
    if (mine == &counts[slots - 1]) {
        mine->fetch_add(1, std::memory_order_relaxed);
    } else {
        mine->store(mine->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
}

using LockFunction = int (*)(pthread_mutex_t*);

// The C library's own function of that name, found once (the look-up takes no mutex of this kind).
LockFunction next(const char* name) {
    return reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, name));
}

std::atomic<LockFunction> lockNext{nullptr};
std::atomic<LockFunction> tryLockNext{nullptr};

LockFunction resolved(std::atomic<LockFunction>& slot, const char* name) {
    LockFunction function = slot.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = next(name);
        slot.store(function, std::memory_order_release);
    }
    return function;
}

} // namespace

namespace bench {

std::uint64_t lockCount() {
    std::uint64_t total = 0;
    for (const auto& slot : counts) {
        total += slot.load(std::memory_order_relaxed);
    }
    return total;
}

} // namespace bench

// The program's own definitions come before the C library's, so every lock of the process passes here.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    count();
    return resolved(lockNext, "pthread_mutex_lock")(mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    const int result = resolved(tryLockNext, "pthread_mutex_trylock")(mutex);
    if (result == 0) {
        count();
    }
    return result;
}
