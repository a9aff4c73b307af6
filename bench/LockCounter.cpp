#include "LockCounter.hpp"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

namespace {

std::atomic<std::uint64_t> locks{0};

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
    return locks.load(std::memory_order_relaxed);
}

} // namespace bench

// The program's own definitions come before the C library's, so every lock of the process passes here.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    locks.fetch_add(1, std::memory_order_relaxed);
    return resolved(lockNext, "pthread_mutex_lock")(mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    const int result = resolved(tryLockNext, "pthread_mutex_trylock")(mutex);
    if (result == 0) {
        locks.fetch_add(1, std::memory_order_relaxed);
    }
    return result;
}
