/*
 * Sets up an adaptive pthread mutex and keeps up to four wake-ups back until it is unlocked.
 */
#include "Simulator/Runtime/AdaptiveMutex.hpp"

#include "Simulator/Runtime/HostWait.hpp"

#include <utility>

namespace sim {

AdaptiveMutex::AdaptiveMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

AdaptiveMutex::~AdaptiveMutex() {
    pthread_mutex_destroy(&mutex_);
}

void AdaptiveMutex::wakeOnUnlock(std::atomic<std::uint32_t>& word) {
    // A fifth word finds no slot and is woken at once, under the lock.
    if (owedCount_ == mostOwed) {
        wakeOn(word);
        return;
    }
    owed_[static_cast<std::size_t>(owedCount_++)] = &word;
}

void AdaptiveMutex::unlockAndWake() {
    // Copied before the unlock, since the next holder may fill owed_ again.
    const auto owed = owed_;
    const int count = std::exchange(owedCount_, 0);
    pthread_mutex_unlock(&mutex_);
    for (int i = 0; i < count; ++i) {
        wakeOn(*owed[static_cast<std::size_t>(i)]);
    }
}

} // namespace sim
