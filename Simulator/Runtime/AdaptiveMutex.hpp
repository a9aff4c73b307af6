// The scheduler's lock: a mutex that a thread finding it held spins on a little before it sleeps in
// the kernel. Every wait and wake-up of the machine passes this one lock, held for a microsecond at a
// time, so that a steady stream's threads taking turns at it do not pay a wake-up each time they meet
// there. Usable from any thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include <pthread.h>

namespace sim {

class CAPABILITY("mutex") AdaptiveMutex {
public:
    AdaptiveMutex();
    ~AdaptiveMutex();
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() ACQUIRE() { pthread_mutex_lock(&mutex_); }
    void unlock() RELEASE() { pthread_mutex_unlock(&mutex_); }
    bool try_lock() TRY_ACQUIRE(true) { return pthread_mutex_trylock(&mutex_) == 0; }

private:
    pthread_mutex_t mutex_;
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
