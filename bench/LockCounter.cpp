#include "LockCounter.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <dlfcn.h>
#include <pthread.h>
#include <utility>

namespace {

// Each thread counts in a slot of its own, so that counting adds no contended write to a lock; the
// threads beyond the slots share the last one.
constexpr std::size_t slots = 4096;
std::atomic<std::uint64_t> counts[slots];
std::atomic<std::size_t> slotsTaken{0};

// Where locks were taken, while asked for: a table of callers' addresses, each with its count, filled
// without a lock (a slot is claimed by its address once, and never given back until taken).
std::atomic<bool> recordingSites{false};
constexpr std::size_t siteSlots = 1 << 12;
std::atomic<std::uintptr_t> siteAddresses[siteSlots];
std::atomic<std::uint64_t> siteCounts[siteSlots];

void countSite(const void* caller) {
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    std::size_t slot = (address * 0x9e3779b97f4a7c15ULL) >> 52;
    for (std::size_t tried = 0; tried < siteSlots; ++tried, slot = (slot + 1) % siteSlots) {
        std::uintptr_t held = siteAddresses[slot].load(std::memory_order_relaxed);
        if (held == 0 && siteAddresses[slot].compare_exchange_strong(held, address)) {
            held = address;
        }
        if (held == address) {
            siteCounts[slot].fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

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

void recordLockSites(bool on) {
    recordingSites.store(on, std::memory_order_relaxed);
}

std::vector<LockSite> takeLockSites() {
    Dl_info self{};
    dladdr(reinterpret_cast<const void*>(&takeLockSites), &self);
    const auto base = reinterpret_cast<std::uintptr_t>(self.dli_fbase);
    std::vector<LockSite> sites;
    for (std::size_t slot = 0; slot < siteSlots; ++slot) {
        const std::uintptr_t address = siteAddresses[slot].exchange(0, std::memory_order_relaxed);
        const std::uint64_t locks = siteCounts[slot].exchange(0, std::memory_order_relaxed);
        if (address != 0) {
            sites.push_back(LockSite{address - base, locks});
        }
    }
    std::sort(sites.begin(), sites.end(), [](const LockSite& a, const LockSite& b) {
        return std::pair(b.locks, a.offset) < std::pair(a.locks, b.offset);
    });
    return sites;
}

} // namespace bench

// The program's own definitions come before the C library's, so every lock of the process passes here.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    count();
    if (recordingSites.load(std::memory_order_relaxed)) {
        countSite(__builtin_return_address(0));
    }
    return resolved(lockNext, "pthread_mutex_lock")(mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    const int result = resolved(tryLockNext, "pthread_mutex_trylock")(mutex);
    if (result == 0) {
        count();
        if (recordingSites.load(std::memory_order_relaxed)) {
            countSite(__builtin_return_address(0));
        }
    }
    return result;
}
