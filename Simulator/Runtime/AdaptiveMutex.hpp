// The scheduler's lock: a mutex that a thread finding it held spins on a little before it sleeps in
// the kernel. Every wait and wake-up of the machine passes this one lock, held for a microsecond at a
// time, so that a steady stream's threads taking turns at it do not pay a wake-up each time they meet
// there. Usable from any thread.
//
// A thread that lets a sleeper go while it holds the lock owes it a wake-up, which the lock sends
// once it is let go: woken at once, the sleeper would find the lock still held by its waker, and the
// host, which often wakes a thread on its waker's processor, would run it there only to have it give
// the processor back to the waker still holding the lock.
#pragma once

#include "Support/ThreadSafety.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace sim {

class CAPABILITY("mutex") AdaptiveMutex {
public:
    AdaptiveMutex();
    ~AdaptiveMutex();
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() ACQUIRE() { pthread_mutex_lock(&mutex_); }
    void unlock() RELEASE() {
        if (owedCount_ == 0) {
            pthread_mutex_unlock(&mutex_);
        } else {
            unlockAndWake();
        }
    }
    bool try_lock() TRY_ACQUIRE(true) { return pthread_mutex_trylock(&mutex_) == 0; }

    // Wakes a thread asleep in the kernel on `word` once the lock is let go (at once when too many
    // wake-ups are owed already). The sleeper may have gone on by then, having found its word raised:
    // a wake-up then finds nobody, or a later sleeper on the same word, which looks again.
    void wakeOnUnlock(std::atomic<std::uint32_t>& word) REQUIRES(this);

private:
    void unlockAndWake() RELEASE();

    pthread_mutex_t mutex_;
    static constexpr int mostOwed = 4;
    std::array<std::atomic<std::uint32_t>*, mostOwed> owed_ GUARDED_BY(this){};
    int owedCount_ GUARDED_BY(this) = 0;
};

// Holds an adaptive mutex from its making to its end, and may let it go and take it again in
// between, as std::unique_lock does; the analysis follows both.
class SCOPED_CAPABILITY AdaptiveLock {
public:
    explicit AdaptiveLock(AdaptiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~AdaptiveLock() RELEASE() {
        if (held_) {
            mutex_.unlock();
        }
    }
    AdaptiveLock(const AdaptiveLock&) = delete;
    AdaptiveLock& operator=(const AdaptiveLock&) = delete;

    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() RELEASE() {
        held_ = false;
        mutex_.unlock();
    }

private:
    AdaptiveMutex& mutex_;
    bool held_ = true;
};

} // namespace sim
