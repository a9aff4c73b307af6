/*
 * Under the scheduler's lock, a signal either raises `count_` or hands its count straight to the
 * longest waiter, so a later `wait` cannot take it first.
 */
#include "Simulator/Runtime/Semaphore.hpp"

#include <algorithm>

namespace sim {

bool Semaphore::signal() {
    const ScopedLock guard(scheduler_.mutex());
    if (waiters_.empty()) {
        ++count_;
        return false;
    }
    WaitPoint* waiter = waiters_.front();
    waiters_.pop_front();
    scheduler_.wake(*waiter);
    return true;
}

bool Semaphore::wait(std::optional<Deadline> deadline) {
    AdaptiveLock lock(scheduler_.mutex());
    if (count_ > 0) {
        --count_;
        return true;
    }
    WaitPoint point;
    waiters_.push_back(&point);
    // Drawn once, outside the loop, so a recheck keeps this wait's rank among equal deadlines.
    const auto order = scheduler_.nextOrder();
    for (;;) {
        const auto reason = scheduler_.block(point, deadline, order);
        if (reason == WakeReason::woken) {
            return true; // the signaller handed its count over and took us off the list
        }
        if (reason != WakeReason::recheck) {
            // `point` lives on this stack frame, so its address must leave the list before
            // returning.
            std::erase(waiters_, &point);
            return false;
        }
    }
}

} // namespace sim
