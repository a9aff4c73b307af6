#include "Simulator/Runtime/Scheduler.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace sim {

namespace {

thread_local const Scheduler* currentScheduler = nullptr;
// Which of the machine's turns the calling thread had last (see `waitForTurn`).
thread_local std::uint64_t lastTurnOfThread = 0;

// The thread that let a waiter go still holds the lock for a moment: the waiter waits for it here
// rather than asleep in the kernel, which would cost the unlocking thread a wake-up too.
void relock(std::unique_lock<std::mutex>& lock) {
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

// One step of waiting awake: a few microseconds of pauses, then the processor is offered to others
// at every step, so that on a busy host the thread being waited for gets it.
void pauseOrYield(int step) {
    if (step < 128) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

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
        notifyIdle();
    }
}

void Scheduler::ready(WaitPoint& point) {
    point.nextReady_ = nullptr;
    if (lastReady_ != nullptr) {
        lastReady_->nextReady_ = &point;
    } else {
        firstReady_ = &point;
    }
    lastReady_ = &point;
}

void Scheduler::giveTurn(WaitPoint& point) {
    turn_ = Turn::machine;
    busy_.store(true, std::memory_order_relaxed);
    turns_.fetch_add(1, std::memory_order_relaxed);
    point.go_.store(true, std::memory_order_release);
    if (point.sleeping_) {
        point.condition_.notify_one();
    }
}

WaitPoint* Scheduler::earliestDue() const {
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
        if (*at < nextTime || (*at == nextTime && point->order_ < next->order_)) {
            next = point;
            nextTime = *at;
        }
    }
    if (next == nullptr || nextTime > target_) {
        return nullptr;
    }
    return next;
}

void Scheduler::fire(WaitPoint& point, std::int64_t at) {
    virtualContinuous_ = std::max(virtualContinuous_, at);
    point.fired_ = true;
    if (point.counted_) {
        ++running_;
    }
    giveTurn(point);
}

void Scheduler::passTurn() {
    if (turn_ != Turn::none || shutdown_) {
        return;
    }
    if (WaitPoint* next = firstReady_) {
        firstReady_ = next->nextReady_;
        if (firstReady_ == nullptr) {
            lastReady_ = nullptr;
        }
        next->nextReady_ = nullptr;
        giveTurn(*next);
        return;
    }
    // Nothing is ready: the next thing to happen is the earliest deadline. While the controller lets
    // time pass and no outside work is under way, the clock moves there at once, without a round
    // through the controller.
    if (advancing_ && external_ == 0 && signalsInFlight_.load() == 0) {
        if (WaitPoint* due = earliestDue()) {
            fire(*due, *continuousEquivalent(*due->deadline_));
            return;
        }
    }
    busy_.store(false, std::memory_order_relaxed);
    if (quiet()) {
        notifyIdle();
    }
}

void Scheduler::takeControllerTurn() {
    if (mode_ == TimeMode::virtualTime && !shutdown_ && turn_ == Turn::none) {
        turn_ = Turn::controller;
        controller_ = std::this_thread::get_id();
    }
}

void Scheduler::endControllerTurn() {
    if (turn_ == Turn::controller && controller_ == std::this_thread::get_id()) {
        turn_ = Turn::none;
        passTurn();
    }
}

void Scheduler::recheckDeadlines() {
    // Uptime deadlines stop or start counting: every waiter looks at its deadline again (a run loop
    // that had none may now have an uptime timer that can fire).
    for (auto* point : blocked_) {
        if (point->woken_ || point->fired_ || point->recheck_ || point->go_.load(std::memory_order_relaxed)) {
            continue;
        }
        point->recheck_ = true;
        if (point->counted_) {
            ++running_;
        }
        if (mode_ == TimeMode::virtualTime && point->counted_) {
            ready(*point);
        } else {
            point->go_.store(true, std::memory_order_release);
            point->condition_.notify_one();
        }
    }
    passTurn();
}

void Scheduler::wakeBlockedToRecheck() {
    for (auto* point : blocked_) {
        point->condition_.notify_all();
    }
}

void Scheduler::waitForTurn(std::unique_lock<std::mutex>& lock, WaitPoint& point) {
    const std::uint64_t mine = lastTurnOfThread;
    if (point.go_.load(std::memory_order_relaxed) || shutdown_) {
        lastTurnOfThread = turns_.load(std::memory_order_relaxed);
        return;
    }
    // While events flow, turns go round a few threads (the window server, a tap, a HID manager's
    // thread) microseconds apart: a thread that had one of the last few turns is soon due again and
    // waits for it awake rather than asleep in the kernel, as long as the machine is busy. The others,
    // and every thread once the machine is quiet, sleep.
    if (point.counted_ && turns_.load(std::memory_order_relaxed) - mine <= rotation) {
        lock.unlock();
        const auto begun = std::chrono::steady_clock::now();
        for (int i = 0; !point.go_.load(std::memory_order_acquire); ++i) {
            pauseOrYield(i);
            if ((i & 63) == 63) {
                // A quiet machine waits for its controller, whose next step is usually at once.
                const auto spun = std::chrono::steady_clock::now() - begun;
                if (spun > std::chrono::milliseconds(1) ||
                    (!busy_.load(std::memory_order_relaxed) && spun > std::chrono::microseconds(200))) {
                    break;
                }
            }
        }
        relock(lock);
    }
    while (!point.go_.load(std::memory_order_relaxed) && !shutdown_) {
        point.sleeping_ = true;
        point.condition_.wait(lock);
        point.sleeping_ = false;
    }
    lastTurnOfThread = turns_.load(std::memory_order_relaxed);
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
    point.go_.store(false, std::memory_order_relaxed);
    blocked_.push_back(&point);

    WakeReason reason = WakeReason::woken;
    if (mode_ == TimeMode::virtualTime) {
        if (machineThread) {
            --running_;
            turn_ = Turn::none;
            passTurn();
        } else {
            endControllerTurn();
        }
        waitForTurn(lock, point);
        reason = point.woken_     ? WakeReason::woken
                 : point.fired_   ? WakeReason::deadline
                 : point.recheck_ ? WakeReason::recheck
                                  : WakeReason::shutdown;
    } else {
        if (machineThread) {
            uncount();
        }
        spinBriefly(lock, point);
        for (;;) {
            if (point.woken_) {
                reason = WakeReason::woken;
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
            if (deadline && passed(*deadline)) {
                reason = WakeReason::deadline;
                break;
            }
            const auto until = deadline ? realTimeFor(*deadline) : std::nullopt;
            point.sleeping_ = true;
            if (until) {
                point.condition_.wait_until(lock, *until);
            } else {
                point.condition_.wait(lock);
            }
            point.sleeping_ = false;
        }
        // Whoever ended the wait counted the thread running again (`wake`, a recheck); a real
        // deadline has nobody to do it, and at shutdown nothing is counted any more.
        if (point.counted_ && reason == WakeReason::deadline) {
            ++running_;
        }
    }

    std::erase(blocked_, &point);
    point.blocked_ = false;
    point.woken_ = false;
    point.fired_ = false;
    point.recheck_ = false;
    point.counted_ = false;
    point.go_.store(false, std::memory_order_relaxed);
    return reason;
}

void Scheduler::spinBriefly(std::unique_lock<std::mutex>& lock, WaitPoint& point) {
    // In real time a hand-off between threads (an event to a tap and its answer back) is much quicker
    // when the waiter looks for its wake-up a few microseconds before it sleeps in the kernel.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    for (int i = 0; !point.go_.load(std::memory_order_acquire); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) {
            break;
        }
    }
    relock(lock);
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
    // A waiter whose deadline fired or that was told to recheck is already counted running (and
    // under virtual time already has or awaits its turn); it still returns as woken, so a
    // semaphore's count handed to it is never lost.
    const bool alreadyCounted = point.fired_ || point.recheck_;
    point.woken_ = true;
    if (alreadyCounted || shutdown_) {
        return;
    }
    if (point.counted_) {
        ++running_;
    }
    if (mode_ == TimeMode::virtualTime && point.counted_) {
        // It runs when its turn comes: once whoever runs now blocks, after those ready before it.
        ready(point);
        passTurn();
        return;
    }
    point.go_.store(true, std::memory_order_release);
    point.condition_.notify_one();
}

void Scheduler::threadStarting(WaitPoint& start) {
    const std::lock_guard guard(mutex_);
    ++running_;
    if (mode_ == TimeMode::virtualTime && !shutdown_) {
        start.blocked_ = true;
        start.woken_ = true;
        start.counted_ = true;
        blocked_.push_back(&start);
        ready(start);
        passTurn();
    }
}

void Scheduler::enterMachineThread(WaitPoint& start) {
    currentScheduler = this;
    if (mode_ != TimeMode::virtualTime) {
        return;
    }
    std::unique_lock lock(mutex_);
    if (!start.blocked_) {
        return; // made while the machine shut down
    }
    waitForTurn(lock, start);
    std::erase(blocked_, &start);
    start.blocked_ = false;
    start.woken_ = false;
    start.counted_ = false;
    start.go_.store(false, std::memory_order_relaxed);
}

void Scheduler::threadEnded() {
    currentScheduler = nullptr;
    const std::lock_guard guard(mutex_);
    if (shutdown_) {
        return;
    }
    --running_;
    if (mode_ == TimeMode::virtualTime) {
        turn_ = Turn::none;
        passTurn();
    } else if (quiet()) {
        notifyIdle();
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
        notifyIdle();
    }
}

void Scheduler::notifyIdle() {
    settledSignals_.fetch_add(1, std::memory_order_release);
    idle_.notify_all();
}

void Scheduler::waitUntilSettled(std::unique_lock<std::mutex>& lock) {
    const auto settled = [this] { return shutdown_ || (quiet() && turn_ == Turn::none); };
    if (settled()) {
        return;
    }
    if (mode_ == TimeMode::virtualTime) {
        // Under virtual time the machine often settles within microseconds: the controller looks for
        // it awake for a while before it sleeps in the kernel.
        const std::uint64_t seen = settledSignals_.load(std::memory_order_relaxed);
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        for (int i = 0; settledSignals_.load(std::memory_order_acquire) == seen; ++i) {
            pauseOrYield(i);
            if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) {
                break;
            }
        }
        relock(lock);
    }
    idle_.wait(lock, settled);
}

void Scheduler::settle() {
    if (isMachineThread()) {
        fail("a machine thread cannot wait for the machine to settle");
    }
    std::unique_lock lock(mutex_);
    endControllerTurn();
    waitUntilSettled(lock);
    takeControllerTurn();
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
    target_ = target;
    advancing_ = true;
    endControllerTurn();
    for (;;) {
        // The machine's threads move the clock on by themselves while nothing else is under way
        // (`passTurn`); the controller steps in once they have settled with a deadline still due,
        // which happens when outside work held the clock back.
        waitUntilSettled(lock);
        if (shutdown_) {
            advancing_ = false;
            return;
        }
        WaitPoint* next = earliestDue();
        if (next == nullptr) {
            break;
        }
        fire(*next, *continuousEquivalent(*next->deadline_));
    }
    advancing_ = false;
    virtualContinuous_ = std::max(virtualContinuous_, target);
    takeControllerTurn();
}

void Scheduler::shutdown() {
    const std::lock_guard guard(mutex_);
    shutdown_ = true;
    turn_ = Turn::none;
    firstReady_ = nullptr;
    lastReady_ = nullptr;
    wakeBlockedToRecheck();
    idle_.notify_all();
}

bool Scheduler::isShutDown() const {
    const std::lock_guard guard(mutex_);
    return shutdown_;
}

MachineThreadScope::MachineThreadScope(Scheduler& scheduler, WaitPoint& start) : scheduler_(scheduler) {
    scheduler_.enterMachineThread(start);
}

MachineThreadScope::~MachineThreadScope() {
    scheduler_.threadEnded();
}

} // namespace sim
