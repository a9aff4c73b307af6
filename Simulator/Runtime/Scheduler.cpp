#include "Simulator/Runtime/Scheduler.hpp"

#include "Simulator/Runtime/Fibers.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace sim {

namespace {

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "simulated machine: %s\n", message);
    std::abort();
}

// Wakes a waiter asleep for its turn: a host thread in the kernel, a fiber on its carrier. `fiber` is
// what the waiter's record said under the lock (the record may be gone once the lock is let go).
void rouse(std::atomic<std::uint32_t>& go, Fiber* fiber) {
    if (fiber != nullptr) {
        unparkFiber(*fiber);
    } else {
        wakeOn(go);
    }
}

// splitmix64: a small, well-mixed sequence that is the same on every host for the same seed.
std::uint64_t nextDraw(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

} // namespace

Scheduler::Scheduler(TimeMode mode, std::int64_t startNanoseconds, bool lowLatency,
                     std::optional<std::uint64_t> turnOrderSeed)
    : mode_(mode), start_(startNanoseconds), realBoot_(std::chrono::steady_clock::now()),
      realTimeWaits_(lowLatency), drawTurns_(turnOrderSeed.has_value()), draws_(turnOrderSeed.value_or(0)),
      virtualContinuous_(startNanoseconds) {}

Scheduler::~Scheduler() {
    shutdown();
}

std::int64_t Scheduler::continuousClock() const {
    if (mode_ == TimeMode::virtualTime) {
        return virtualContinuous_;
    }
    return start_ +
           std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - realBoot_)
               .count();
}

std::int64_t Scheduler::uptimeClock() const {
    const std::int64_t continuous = asleepSince_ ? *asleepSince_ : continuousClock();
    return continuous - slept_;
}

std::int64_t Scheduler::continuousNow() const {
    const ScopedLock guard(mutex_);
    return continuousClock();
}

std::int64_t Scheduler::uptimeNow() const {
    const ScopedLock guard(mutex_);
    return uptimeClock();
}

bool Scheduler::asleep() const {
    const ScopedLock guard(mutex_);
    return asleepSince_.has_value();
}

void Scheduler::sleepMachine() {
    const ScopedLock guard(mutex_);
    if (!asleepSince_) {
        asleepSince_ = continuousClock();
        ++sleeps_;
        recheckDeadlines();
    }
    rouseNow();
}

void Scheduler::wakeMachine() {
    const ScopedLock guard(mutex_);
    if (asleepSince_) {
        slept_ += continuousClock() - *asleepSince_;
        asleepSince_.reset();
        recheckDeadlines();
    }
    rouseNow();
}

std::optional<std::int64_t> Scheduler::continuousEquivalent(const Deadline& deadline) const {
    if (deadline.clock == ClockKind::continuous) {
        return deadline.nanoseconds;
    }
    if (asleepSince_) {
        return std::nullopt;
    }
    return continuousClock() + (deadline.nanoseconds - uptimeClock());
}

bool Scheduler::passed(const Deadline& deadline) const {
    if (deadline.clock == ClockKind::uptime && asleepSince_) {
        return false;
    }
    return readClock(deadline.clock) >= deadline.nanoseconds;
}

std::optional<std::int64_t> Scheduler::realTimeFor(const Deadline& deadline) const {
    const auto continuous = continuousEquivalent(deadline);
    if (!continuous) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(realBoot_.time_since_epoch()).count() +
           (*continuous - start_);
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
    ++readyCount_;
}

WaitPoint* Scheduler::takeReady() {
    if (firstReady_ == nullptr) {
        return nullptr;
    }
    // The first made ready, or, with a seed, any of the ready ones: one draw a turn, so that the same
    // seed gives the same order on every run.
    std::size_t pick = drawTurns_ ? static_cast<std::size_t>(nextDraw(draws_) % readyCount_) : 0;
    WaitPoint* before = nullptr;
    WaitPoint* next = firstReady_;
    for (; pick > 0; --pick) {
        before = next;
        next = next->nextReady_;
    }
    (before != nullptr ? before->nextReady_ : firstReady_) = next->nextReady_;
    if (lastReady_ == next) {
        lastReady_ = before;
    }
    next->nextReady_ = nullptr;
    --readyCount_;
    return next;
}

void Scheduler::release(WaitPoint& point) {
    point.waiter_.go.store(1, std::memory_order_release);
    if (point.waiter_.sleeping) {
        rouse(point.waiter_.go, point.waiter_.fiber);
    }
}

void Scheduler::giveTurn(WaitPoint& point) {
    turn_ = Turn::machine;
    point.waiter_.go.store(1, std::memory_order_release);
    // The thread given the turn is woken once this one lets the lock go: woken at once it would only
    // find the lock held, and sleep again on it.
    if (point.waiter_.sleeping) {
        rouseTurn_ = &point.waiter_;
    }
}

void Scheduler::unlockAndRouse() {
    Waiter* const turn = std::exchange(rouseTurn_, nullptr);
    Fiber* const fiber = turn != nullptr ? turn->fiber : nullptr;
    const bool settled = std::exchange(rouseSettled_, false);
    mutex_.unlock();
    // The waiter may have gone on already, having found its word raised: a wake-up then finds nobody,
    // or a later sleep on the same word that looks again.
    if (turn != nullptr) {
        rouse(turn->go, fiber);
    }
    if (settled) {
        wakeOn(settled_, std::numeric_limits<int>::max());
    }
}

void Scheduler::rouseNow() {
    if (Waiter* const turn = std::exchange(rouseTurn_, nullptr)) {
        rouse(turn->go, turn->fiber);
    }
    if (std::exchange(rouseSettled_, false)) {
        wakeOn(settled_, std::numeric_limits<int>::max());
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
    if (turn_ != Turn::none || shutdown_.load(std::memory_order_relaxed)) {
        return;
    }
    if (WaitPoint* next = takeReady()) {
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
    if (quiet()) {
        notifyIdle();
    }
}

void Scheduler::takeControllerTurn() {
    if (mode_ == TimeMode::virtualTime && !shutdown_.load(std::memory_order_relaxed) && turn_ == Turn::none) {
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
        if (point->woken_ || point->fired_ || point->recheck_ ||
            point->waiter_.go.load(std::memory_order_relaxed)) {
            continue;
        }
        point->recheck_ = true;
        if (point->counted_) {
            ++running_;
        }
        if (mode_ == TimeMode::virtualTime && point->counted_) {
            ready(*point);
        } else if (mode_ == TimeMode::real) {
            realTimeWaits_.letGo(mutex_, point->waiter_, point->pace_);
        } else {
            release(*point);
        }
    }
    passTurn();
}

void Scheduler::letGoEveryWaiter() {
    for (auto* point : blocked_) {
        if (mode_ == TimeMode::real) {
            realTimeWaits_.letGo(mutex_, point->waiter_, point->pace_);
        } else {
            release(*point);
        }
    }
}

void Scheduler::waitForTurn(WaitPoint& point) {
    // Asleep in the kernel (a fiber: parked) on its own word until the thread that gives up the turn
    // raises it (or the machine shuts down); the wake-up that thread owes another goes out once the
    // lock is let go.
    while (point.waiter_.go.load(std::memory_order_acquire) == 0 &&
           !shutdown_.load(std::memory_order_relaxed)) {
        Fiber* const fiber = currentFiber();
        point.waiter_.sleeping = true;
        point.waiter_.fiber = fiber;
        if (fiber != nullptr && handTurnOver(*fiber, point)) {
            point.waiter_.sleeping = false;
            continue;
        }
        unlockAndRouse();
        if (fiber != nullptr) {
            parkFiber(*fiber, point.waiter_.go, 0);
            relockAfterPark();
        } else {
            sleepOn(point.waiter_.go, 0);
            mutex_.lock();
        }
        point.waiter_.sleeping = false;
    }
    rouseNow();
}

// Under the thread sanitizer, which counts each fiber as a thread of its own, a lock taken by one
// fiber and let go by another would read as misused: there the lock is let go before the switch and
// taken again after it.
#if defined(__SANITIZE_THREAD__)
#define TAVRIN_SCHEDULER_HANDS_LOCK 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRIN_SCHEDULER_HANDS_LOCK 0
#endif
#endif
#if !defined(TAVRIN_SCHEDULER_HANDS_LOCK)
#define TAVRIN_SCHEDULER_HANDS_LOCK 1
#endif

bool Scheduler::handTurnOver(Fiber& fiber, WaitPoint& point) {
    // The turn given to a fiber of the same carrier that is parked, with no other wake-up owed: the
    // carrier goes straight to it. The lock belongs to the carrier's host thread, not to either fiber,
    // so it goes over with the carrier, held: the fiber let run holds it as its park returns, and a
    // hand-over between two machine threads costs a switch of stacks and no lock of the scheduler's.
    Waiter* const turn = rouseTurn_;
    if (turn == nullptr || turn->fiber == nullptr || rouseSettled_ ||
        !prepareHandOver(fiber, *turn->fiber, point.waiter_.go, 0)) {
        return false;
    }
    rouseTurn_ = nullptr;
#if TAVRIN_SCHEDULER_HANDS_LOCK
    handedLock_ = true;
    handOver(fiber, *turn->fiber);
#else
    mutex_.unlock();
    handOver(fiber, *turn->fiber);
#endif
    relockAfterPark();
    return true;
}

void Scheduler::relockAfterPark() {
    if (!std::exchange(handedLock_, false)) {
        mutex_.lock();
    }
}

WakeReason Scheduler::block(WaitPoint& point, std::optional<Deadline> deadline, std::uint64_t order) {
    if (shutdown_.load(std::memory_order_relaxed)) {
        // Every wait returns at once now. A fiber lets the others run first, as host threads would
        // run beside it: one that waits in a loop for another to end would otherwise never let it.
        if (Fiber* const fiber = currentFiber()) {
            mutex_.unlock();
            yieldFiber(*fiber);
            mutex_.lock();
        }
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
    const bool machineThread = isMachineThread();
    if (!machineThread && deadline && mode_ == TimeMode::virtualTime) {
        fail("a thread outside the machine cannot wait for virtual time");
    }
    point.blocked_ = true;
    point.woken_ = false;
    point.counted_ = machineThread;
    point.deadline_ = deadline;
    point.order_ = order;
    point.waiter_.go.store(0, std::memory_order_relaxed);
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
        waitForTurn(point);
        reason = point.woken_     ? WakeReason::woken
                 : point.fired_   ? WakeReason::deadline
                 : point.recheck_ ? WakeReason::recheck
                                  : WakeReason::shutdown;
    } else {
        if (machineThread) {
            uncount();
            rouseNow();
        }
        const auto until = [&]()
                               REQUIRES(mutex_) { return deadline ? realTimeFor(*deadline) : std::nullopt; };
        realTimeWaits_.waitAhead(mutex_, point.waiter_, point.pace_, point.kind_,
                                 until().value_or(std::numeric_limits<std::int64_t>::max()));
        for (;;) {
            if (point.woken_) {
                reason = WakeReason::woken;
                break;
            }
            if (point.recheck_) {
                reason = WakeReason::recheck;
                break;
            }
            if (shutdown_.load(std::memory_order_relaxed)) {
                reason = WakeReason::shutdown;
                break;
            }
            if (deadline && passed(*deadline)) {
                reason = WakeReason::deadline;
                break;
            }
            realTimeWaits_.sleep(mutex_, point.waiter_, point.pace_, until());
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
    point.waiter_.go.store(0, std::memory_order_relaxed);
    return reason;
}

void Scheduler::wake(WaitPoint& point) {
    if (!point.blocked_) {
        // Not blocked yet (or any more): the next block returns at once.
        point.woken_ = true;
        // Another thread's wake-up is an arrival even while the waiter is busy (its own is not).
        if (mode_ == TimeMode::real && point.pace_.owner != std::this_thread::get_id()) {
            realTimeWaits_.learnWake(point.pace_, false);
        }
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
    if (alreadyCounted || shutdown_.load(std::memory_order_relaxed)) {
        return;
    }
    if (point.counted_) {
        ++running_;
    }
    if (mode_ == TimeMode::virtualTime && point.counted_) {
        // It runs when its turn comes: once whoever runs now blocks, after those ready before it. The
        // caller lets the lock go, not this: a turn given here is woken at once.
        ready(point);
        passTurn();
        rouseNow();
        return;
    }
    if (mode_ == TimeMode::real) {
        realTimeWaits_.learnWake(point.pace_, true);
        realTimeWaits_.letGo(mutex_, point.waiter_, point.pace_);
        return;
    }
    release(point);
}

void Scheduler::threadStarting(WaitPoint& start) {
    const ScopedLock guard(mutex_);
    ++running_;
    if (mode_ == TimeMode::virtualTime && !shutdown_.load(std::memory_order_relaxed)) {
        start.blocked_ = true;
        start.woken_ = true;
        start.counted_ = true;
        blocked_.push_back(&start);
        ready(start);
        passTurn();
        rouseNow();
    }
}

void Scheduler::enterMachineThread(WaitPoint& start) {
    currentThreadState().scheduler = this;
    if (mode_ != TimeMode::virtualTime) {
        return;
    }
    const ScopedLock guard(mutex_);
    if (!start.blocked_) {
        return; // made while the machine shut down
    }
    waitForTurn(start);
    std::erase(blocked_, &start);
    start.blocked_ = false;
    start.woken_ = false;
    start.counted_ = false;
    start.waiter_.go.store(0, std::memory_order_relaxed);
}

void Scheduler::threadEnded() {
    currentThreadState().scheduler = nullptr;
    mutex_.lock();
    if (shutdown_.load(std::memory_order_relaxed)) {
        mutex_.unlock();
        return;
    }
    --running_;
    if (mode_ == TimeMode::virtualTime) {
        turn_ = Turn::none;
        passTurn();
    } else if (quiet()) {
        notifyIdle();
    }
    unlockAndRouse();
}

bool Scheduler::isMachineThread() const {
    return currentThreadState().scheduler == this;
}

void Scheduler::beginExternalWork() {
    const ScopedLock guard(mutex_);
    ++external_;
}

void Scheduler::endExternalWork() {
    mutex_.lock();
    --external_;
    if (quiet()) {
        notifyIdle();
    }
    unlockAndRouse();
}

void Scheduler::notifyIdle() {
    settled_.fetch_add(1, std::memory_order_release);
    rouseSettled_ = true;
}

void Scheduler::waitUntilSettled() {
    // The controller sleeps on the count of settlings: whatever may have settled the machine bumps it
    // under the lock and wakes the controller once it lets the lock go.
    while (!shutdown_.load(std::memory_order_relaxed) && !(quiet() && turn_ == Turn::none)) {
        const std::uint32_t seen = settled_.load(std::memory_order_relaxed);
        unlockAndRouse();
        sleepOn(settled_, seen);
        mutex_.lock();
    }
    rouseNow();
}

void Scheduler::settle() {
    if (isMachineThread()) {
        fail("a machine thread cannot wait for the machine to settle");
    }
    const ScopedLock guard(mutex_);
    endControllerTurn();
    waitUntilSettled();
    takeControllerTurn();
}

void Scheduler::advance(std::int64_t nanoseconds) {
    if (isMachineThread()) {
        fail("a machine thread cannot make time pass");
    }
    if (mode_ == TimeMode::real) {
        // Real time passes, unless the machine shuts down first (the program quit meanwhile).
        if (nanoseconds > 0) {
            const std::int64_t until = steadyNanoseconds() + nanoseconds;
            while (!shutdown_.load(std::memory_order_acquire) && steadyNanoseconds() < until) {
                sleepOn(settled_, settled_.load(std::memory_order_acquire), until);
            }
        }
        settle();
        return;
    }
    const ScopedLock guard(mutex_);
    const std::int64_t target = virtualContinuous_ + std::max<std::int64_t>(nanoseconds, 0);
    target_ = target;
    advancing_ = true;
    endControllerTurn();
    for (;;) {
        // The machine's threads move the clock on by themselves while nothing else is under way
        // (`passTurn`); the controller steps in once they have settled with a deadline still due,
        // which happens when outside work held the clock back.
        waitUntilSettled();
        if (shutdown_.load(std::memory_order_relaxed)) {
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
    const ScopedLock guard(mutex_);
    shutdown_.store(true, std::memory_order_release);
    turn_ = Turn::none;
    firstReady_ = nullptr;
    lastReady_ = nullptr;
    readyCount_ = 0;
    letGoEveryWaiter();
    notifyIdle();
    rouseNow();
}

MachineThreadScope::MachineThreadScope(Scheduler& scheduler, WaitPoint& start) : scheduler_(scheduler) {
    scheduler_.enterMachineThread(start);
}

MachineThreadScope::~MachineThreadScope() {
    scheduler_.threadEnded();
}

} // namespace sim
