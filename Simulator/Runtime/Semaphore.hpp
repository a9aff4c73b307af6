// A counting semaphore whose waits the machine's scheduler knows about. Any thread.
#pragma once

#include "Simulator/Runtime/Scheduler.hpp"

#include <deque>
#include <optional>

namespace sim {

class Semaphore {
public:
    Semaphore(Scheduler& scheduler, long value) : scheduler_(scheduler), count_(value) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Wakes the longest waiter, or keeps the count for the next wait. Returns whether one was woken.
    bool signal();
    // Takes one count, waiting for it without limit or until `deadline`; false when the deadline passed
    // or the machine shut down first.
    bool wait(std::optional<Deadline> deadline = {});

private:
    Scheduler& scheduler_;
    long count_;
    std::deque<WaitPoint*> waiters_;
};

} // namespace sim
