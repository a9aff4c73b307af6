#include "Simulator/Runtime/Scheduler.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace sim {

namespace {

thread_local const Scheduler* currentScheduler = nullptr;

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "simulated machine: %s\n", message);
    std::abort();
}

} // namespace

Scheduler::Scheduler(TimeMode mode, std::int64_t startNanoseconds)
    : mode_(mode), start_(startNanoseconds), virtualContinuous_(startNanoseconds),
      realBoot_(std::chrono::steady_clock::now()) {}

Scheduler::~Scheduler() {
    shutdown();
}

std::int64_t Scheduler::continuousNowLocked() const {
    if (mode_ == TimeMode::virtualTime) {
        return virtualContinuous_;
    }
    return start_ +
           std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - realBoot_)
               .count();
}

std::int64_t Scheduler::uptimeNowLocked() const {
    const std::int64_t continuous = asleepSince_ ? *asleepSince_ : continuousNowLocked();
    return continuous - slept_;
}

std::int64_t Scheduler::continuousNow() const {
    const std::lock_guard guard(mutex_);
    return continuousNowLocked();
}

std::int64_t Scheduler::uptimeNow() const {
    const std::lock_guard guard(mutex_);
    return uptimeNowLocked();
}

bool Scheduler::asleep() const {
    const std::lock_guard guard(mutex_);
    return asleepSince_.has_value();
}

void Scheduler::sleepMachine() {
    const std::lock_guard guard(mutex_);
    if (!asleepSince_) {
        asleepSince_ = continuousNowLocked();
        recheckDeadlines();
    }
}

void Scheduler::wakeMachine() {
    const std::lock_guard guard(mutex_);
    if (asleepSince_) {
        slept_ += continuousNowLocked() - *asleepSince_;
        asleepSince_.reset();
        recheckDeadlines();
    }
}

std::optional<std::int64_t> Scheduler::continuousEquivalent(const Deadline& deadline) const {
    if (deadline.clock == ClockKind::continuous) {
        return deadline.nanoseconds;
    }
    if (asleepSince_) {
        return std::nullopt;
    }
    return continuousNowLocked() + (deadline.nanoseconds - uptimeNowLocked());
}

bool Scheduler::passed(const Deadline& deadline) const {
    const std::int64_t now = deadline.clock == ClockKind::uptime ? uptimeNowLocked() : continuousNowLocked();
    if (deadline.clock == ClockKind::uptime && asleepSince_) {
        return false;
    }
    return now >= deadline.nanoseconds;
}

std::optional<std::chrono::steady_clock::time_point> Scheduler::realTimeFor(const Deadline& deadline) const {
    const auto continuous = continuousEquivalent(deadline);
    if (!continuous) {
        return std::nullopt;
    }
    return realBoot_ + std::chrono::nanoseconds(*continuous - start_);
}

void Scheduler::uncount() {
    --running_;
    if (quiet()) {
        idle_.notify_all();
    }
}

void Scheduler::recheckDeadlines() {
    // Uptime deadlines stop or start counting: every waiter looks at its deadline again (a run loop
    // that had none may now have an uptime timer that can fire).
    for (auto* point : blocked_) {
        if (point->woken_ || point->fired_ || point->recheck_) {
            continue;
        }
        point->recheck_ = true;
        if (point->counted_) {
            ++running_;
        }
        point->condition_.notify_one();
    }
}

void Scheduler::wakeBlockedToRecheck() {
    for (auto* point : blocked_) {
        point->condition_.notify_all();
    }
}

WakeReason Scheduler::block(std::unique_lock<std::mutex>& lock, WaitPoint& point,
                            std::optional<Deadline> deadline, std::uint64_t order) {
    if (shutdown_) {
        return WakeReason::shutdown;
    }
    if (point.woken_) {
        // Woken before it got here: nothing to wait for.
        point.woken_ = false;
        return WakeReason::woken;
    }
    if (deadline && passed(*deadline)) {
        return WakeReason::deadline;
    }
    const bool machineThread = currentScheduler == this;
    if (!machineThread && deadline && mode_ == TimeMode::virtualTime) {
        fail("a thread outside the machine cannot wait for virtual time");
    }
    point.blocked_ = true;
    point.woken_ = false;
    point.counted_ = machineThread;
    point.deadline_ = deadline;
    point.order_ = order;
    blocked_.push_back(&point);
    if (machineThread) {
        uncount();
    }

    if (mode_ == TimeMode::real) {
        spinBriefly(lock, point);
    }

    WakeReason reason = WakeReason::woken;
    for (;;) {
        if (point.woken_) {
            reason = WakeReason::woken;
            break;
        }
        if (point.fired_) {
            reason = WakeReason::deadline;
            break;
        }
        if (point.recheck_) {
            reason = WakeReason::recheck;
            break;
        }
        if (shutdown_) {
            reason = WakeReason::shutdown;
            break;
        }
        if (mode_ == TimeMode::virtualTime) {
            point.condition_.wait(lock);
            continue;
        }
        if (deadline && passed(*deadline)) {
            reason = WakeReason::deadline;
            break;
        }
        const auto until = deadline ? realTimeFor(*deadline) : std::nullopt;
        if (until) {
            point.condition_.wait_until(lock, *until);
        } else {
            point.condition_.wait(lock);
        }
    }

    std::erase(blocked_, &point);
    // Whoever ended the wait counted the thread running again (`wake`, or `advance` for a virtual
    // deadline); a real deadline has nobody to do it, and at shutdown nothing is counted any more.
    if (point.counted_ && mode_ == TimeMode::real && reason == WakeReason::deadline) {
        ++running_;
    }
    point.blocked_ = false;
    point.woken_ = false;
    point.fired_ = false;
    point.recheck_ = false;
    point.counted_ = false;
    point.signalled_.store(false, std::memory_order_relaxed);
    return reason;
}

void Scheduler::spinBriefly(std::unique_lock<std::mutex>& lock, WaitPoint& point) {
    // In real time a hand-off between threads (an event to a tap and its answer back) is much quicker
    // when the waiter looks for its wake-up a few microseconds before it sleeps in the kernel.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    for (int i = 0; !point.signalled_.load(std::memory_order_acquire); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) {
            break;
        }
    }
    // The waker still holds the lock for a moment: wait for it here rather than asleep in the kernel.
    for (int i = 0; i < 4096; ++i) {
        if (lock.try_lock()) {
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

void Scheduler::wake(WaitPoint& point) {
    if (!point.blocked_) {
        // Not blocked yet (or any more): the next block returns at once.
        point.woken_ = true;
        return;
    }
    if (point.woken_) {
        return;
    }
    // A waiter whose deadline fired or that was told to recheck is already counted running; it still
    // returns as woken, so a semaphore's count handed to it is never lost.
    const bool alreadyCounted = point.fired_ || point.recheck_;
    point.woken_ = true;
    point.signalled_.store(true, std::memory_order_release);
    if (point.counted_ && !alreadyCounted && !shutdown_) {
        ++running_;
    }
    point.condition_.notify_one();
}

void Scheduler::threadStarting() {
    const std::lock_guard guard(mutex_);
    ++running_;
}

void Scheduler::enterMachineThread() {
    currentScheduler = this;
}

void Scheduler::threadEnded() {
    currentScheduler = nullptr;
    const std::lock_guard guard(mutex_);
    if (!shutdown_) {
        uncount();
    }
}

bool Scheduler::isMachineThread() const {
    return currentScheduler == this;
}

void Scheduler::beginExternalWork() {
    const std::lock_guard guard(mutex_);
    ++external_;
}

void Scheduler::endExternalWork() {
    const std::lock_guard guard(mutex_);
    --external_;
    if (quiet()) {
        idle_.notify_all();
    }
}

void Scheduler::settle() {
    if (isMachineThread()) {
        fail("a machine thread cannot wait for the machine to settle");
    }
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return shutdown_ || quiet(); });
}

void Scheduler::advance(std::int64_t nanoseconds) {
    if (isMachineThread()) {
        fail("a machine thread cannot make time pass");
    }
    if (mode_ == TimeMode::real) {
        // Real time passes, unless the machine shuts down first (the program quit meanwhile).
        if (nanoseconds > 0) {
            std::unique_lock lock(mutex_);
            const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanoseconds);
            idle_.wait_until(lock, until, [this] { return shutdown_; });
        }
        settle();
        return;
    }
    std::unique_lock lock(mutex_);
    const std::int64_t target = virtualContinuous_ + std::max<std::int64_t>(nanoseconds, 0);
    for (;;) {
        idle_.wait(lock, [this] { return shutdown_ || quiet(); });
        if (shutdown_) {
            return;
        }
        WaitPoint* next = nullptr;
        std::int64_t nextTime = std::numeric_limits<std::int64_t>::max();
        for (auto* point : blocked_) {
            if (point->woken_ || point->fired_ || point->recheck_ || !point->deadline_) {
                continue;
            }
            const auto at = continuousEquivalent(*point->deadline_);
            if (!at) {
                continue;
            }
            if (*at < nextTime || (*at == nextTime && next != nullptr && point->order_ < next->order_)) {
                next = point;
                nextTime = *at;
            }
        }
        if (next == nullptr || nextTime > target) {
            break;
        }
        virtualContinuous_ = std::max(virtualContinuous_, nextTime);
        next->fired_ = true;
        if (next->counted_) {
            ++running_;
        }
        next->condition_.notify_one();
    }
    virtualContinuous_ = target;
}

void Scheduler::shutdown() {
    const std::lock_guard guard(mutex_);
    shutdown_ = true;
    wakeBlockedToRecheck();
    idle_.notify_all();
}

bool Scheduler::isShutDown() const {
    const std::lock_guard guard(mutex_);
    return shutdown_;
}

MachineThreadScope::MachineThreadScope(Scheduler& scheduler) : scheduler_(scheduler) {
    scheduler_.enterMachineThread();
}

MachineThreadScope::~MachineThreadScope() {
    scheduler_.threadEnded();
}

} // namespace sim
