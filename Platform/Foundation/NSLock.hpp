// A plain mutual-exclusion lock. Any thread; unlock on the thread that locked.
//
// The lock is a capability of clang's thread-safety analysis. This header also gives its users the
// annotations (GUARDED_BY, REQUIRES, ...) and ScopedLock, which holds an NSLock for a scope:
//   NSLock lock;
//   int count GUARDED_BY(lock) = 0;
//   { const ScopedLock guard(lock); ++count; }
#pragma once

#include "Support/ThreadSafety.hpp"

#include <mutex>

class CAPABILITY("mutex") NSLock {
public:
    NSLock() = default;
    NSLock(const NSLock&) = delete;
    NSLock& operator=(const NSLock&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool tryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};
