#include "Simulator/Runtime/Scheduler.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

thread_local const Scheduler* currentScheduler = nullptr;
// Which of the machine's turns the calling thread had last (see `waitForTurn`).
thread_local std::uint64_t lastTurnOfThread = 0;

// The thread that let a waiter go still holds the lock for a moment: the waiter waits for it here
// rather than asleep in the kernel, which would cost the unlocking thread a wake-up too: `pauses`
// tries a pause apart, then `offers` tries each after offering the processor to others.
//
// In real time a waiter tries for a moment only (`relockSoon`): the thread that let it go may have
// been put off its processor for this one while it still holds the lock (the host wakes a thread
// where its waker runs), and spinning would hold up the very thread it waits for; the processor is
// offered back, and then the waiter sleeps on the lock.
void relock(std::unique_lock<std::mutex>& lock, int pauses = 4096, int offers = 0) {
    for (int i = 0; i < pauses; ++i) {
        if (lock.try_lock()) {
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    for (int i = 0; i < offers; ++i) {
        std::this_thread::yield();
        if (lock.try_lock()) {
            return;
        }
    }
    lock.lock();
}

void relockSoon(std::unique_lock<std::mutex>& lock) {
    relock(lock, 64, 4);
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

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Real time: whether the last thread this one let go was asleep in the kernel, so that its answer
// comes no sooner than the host takes to wake it.
thread_local bool wokeSleeper = false;

// Moves `estimate` a step towards the median of the samples it is shown.
void towardsMedian(std::int64_t& estimate, std::int64_t sample) {
    constexpr std::int64_t step = 1000; // nanoseconds
    estimate = sample > estimate ? estimate + step : std::max<std::int64_t>(estimate - step, 0);
}

// Real time: a waiter sleeps in the kernel on its point's `go_` word itself rather than on a
// condition variable, so that a thread let go under the scheduler's lock is not put to sleep again at
// once on that lock, which would cost both threads another wake-up: it wakes, finds the lock held for
// a moment and waits for it awake (`relock`). Sleeps while `word` reads 0, until woken or `until`
// (steady-clock nanoseconds), or for no reason at all: the caller looks again.
void sleepOn(std::atomic<std::uint32_t>& word, std::optional<std::int64_t> until) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer runs a signal's handler only once the thread next calls into the library,
    // which a raw wait in the kernel never does: a sanitized build sleeps for at most a slice at a
    // time, so that a signal that came to a sleeping thread is handled within it.
    constexpr std::int64_t slice = 10'000'000;
    const std::int64_t sliceEnd = steadyNanoseconds() + slice;
    until = until ? std::min(*until, sliceEnd) : sliceEnd;
#endif
    timespec at{};
    if (until) {
        at.tv_sec = static_cast<time_t>(*until / 1'000'000'000);
        at.tv_nsec = static_cast<long>(*until % 1'000'000'000);
    }
    // The steady clock is the host's monotonic clock, which an absolute bitset wait measures by.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, 0U,
            until ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void wakeOn(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "simulated machine: %s\n", message);
    std::abort();
}

} // namespace

Scheduler::Scheduler(TimeMode mode, std::int64_t startNanoseconds, bool lowLatency)
    : mode_(mode), start_(startNanoseconds), lowLatency_(lowLatency), virtualContinuous_(startNanoseconds),
      realBoot_(std::chrono::steady_clock::now()) {
    // Every wait and wake-up of the machine passes this one lock, held for a microsecond at a time:
    // a thread that finds it held spins a little before it sleeps in the kernel, so that a steady
    // stream's threads taking turns at it do not pay a wake-up each time they meet there.
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_destroy(mutex_.native_handle());
    pthread_mutex_init(mutex_.native_handle(), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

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
        } else if (mode_ == TimeMode::real) {
            letGo(*point);
        } else {
            point->go_.store(true, std::memory_order_release);
            point->condition_.notify_one();
        }
    }
    passTurn();
}

void Scheduler::wakeBlockedToRecheck() {
    for (auto* point : blocked_) {
        if (mode_ == TimeMode::real) {
            letGo(*point);
        } else {
            point->condition_.notify_all();
        }
    }
}

void Scheduler::letGo(WaitPoint& point) {
    point.go_.store(1, std::memory_order_release);
    wokeSleeper = point.sleeping_;
    if (point.sleeping_) {
        point.notified_ = true;
        wakeOn(point.go_);
    }
}

void Scheduler::sleepAt(std::unique_lock<std::mutex>& lock, WaitPoint& point,
                        std::optional<std::int64_t> until) {
    point.sleeping_ = true;
    lock.unlock();
    sleepOn(point.go_, until);
    relockSoon(lock);
    point.sleeping_ = false;
    learnRouse(point);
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
        point.notified_ = false;
        waitAhead(lock, point, deadline);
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
            sleepAt(lock, point,
                    until ? std::optional<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                            until->time_since_epoch())
                                                            .count())
                          : std::nullopt);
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

namespace {

// Looks for the wake-up `go` awake until `until` (steady nanoseconds); true when it came.
bool watch(const std::atomic<std::uint32_t>& go, std::int64_t until) {
    for (int i = 0; !go.load(std::memory_order_acquire); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((i & 15) == 15 && steadyNanoseconds() > until) {
            return go.load(std::memory_order_acquire);
        }
    }
    return true;
}

// A steady stream: wake-ups at most this far apart (nanoseconds) are worth planning for.
constexpr std::int64_t steadiestGap = 2'500'000;
// The longest an answer from a thread that is awake is looked for: about what it costs a thread to
// sleep in the kernel and be woken (its own processor time and its waker's), so that looking costs
// at most twice what the best choice would have.
constexpr std::int64_t longestLook = 30'000;
// A wait this short (nanoseconds) is quick: events that queue up behind each other, a thread that
// hands over the next event as soon as it has the answer to the last.
constexpr std::int64_t quickWait = 30'000;
// A stream is fast when its events come less than this far apart (more than 2000 a second): woken
// from the kernel at each of an event's hops, its events would wait a good part of the gap between
// them, and soon behind each other. A slower stream's waiters sleep until woken, which costs the
// least; a host slow to wake threads is usually a busy one, where looking awake would cost more still.
constexpr std::int64_t slowestFastGap = 500'000;
bool fast(std::int64_t gap) {
    return gap > 0 && gap < slowestFastGap;
}
// A timed sleep shorter than this costs more than staying awake.
constexpr std::int64_t shortestSleep = 20'000;

// Moves `estimate` a step towards the upper quartile of the samples it is shown: up three steps for a
// sample above it, down one for a sample below, so that one sample in four stays above it. A long
// stall of the host moves it by a step, not by the stall.
void towardsUpperQuartile(std::int64_t& estimate, std::int64_t sample) {
    constexpr std::int64_t step = 500; // nanoseconds
    estimate = sample > estimate ? estimate + 3 * step : std::max<std::int64_t>(estimate - step, 0);
}

// The host ends a timed sleep up to its thread's timer slack late (50 microseconds unless set): a
// thread that plans its sleeps asks for one microsecond.
void preciseTimers() {
    thread_local bool set = false;
    if (!set) {
        set = true;
        prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    }
}

} // namespace

void Scheduler::learnWake(WaitPoint& point) {
    // The waker's clock: when the wake-up was asked for, which is what the next wait plans around.
    auto& pace = point.pace_;
    const std::int64_t now = steadyNanoseconds();
    if (pace.lastWake > 0) {
        const std::int64_t gap = now - pace.lastWake;
        if (gap > steadiestGap) {
            pace.gap = 0; // a pause: the stream, if it comes back, is learnt again
            pace.jitter = 0;
        } else if (pace.gap == 0) {
            pace.gap = gap;
        } else {
            pace.gap += (gap - pace.gap) / 8;
            towardsUpperQuartile(pace.jitter, std::abs(gap - pace.gap));
        }
    }
    pace.lastWake = now;
    if (point.blocked_) {
        const std::int64_t waited = now - pace.blockedAt;
        pace.wait = pace.wait < 0 ? waited : pace.wait + (waited - pace.wait) / 8;
        pace.quick += ((waited < quickWait ? 1024 : 0) - pace.quick) / 8;
    }
}

void Scheduler::learnRouse(WaitPoint& point) {
    // Let go while it slept: how long the host took to wake it, which tells whether a stream is fast.
    if (point.notified_) {
        point.notified_ = false;
        towardsMedian(point.pace_.rouse, steadyNanoseconds() - point.pace_.lastWake);
    }
}

void Scheduler::waitAhead(std::unique_lock<std::mutex>& lock, WaitPoint& point,
                          const std::optional<Deadline>& deadline) {
    auto& pace = point.pace_;
    const std::int64_t now = steadyNanoseconds();
    pace.blockedAt = now;
    point.owner_ = std::this_thread::get_id();
    // A deadline of its own comes first: the wait is planned only up to it.
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    if (deadline) {
        if (const auto until = realTimeFor(*deadline)) {
            limit = std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch()).count();
        }
    }
    const auto lookUntil = [&](std::int64_t until) {
        lock.unlock();
        const bool came = watch(point.go_, std::min(until, limit));
        relockSoon(lock);
        return came;
    };
    // An answer from a thread that is awake (a tap's, while events flow) usually comes within
    // microseconds: it is looked for awake, for a few times as long as answers usually take. One from
    // a thread the host must first wake comes no sooner than that takes: while answers come fast (a
    // fast stream, or events queued behind each other) it is looked for awake all the same, for about
    // as long as a wake-up takes, so that this thread is awake to hand over the next event at once and
    // the stream does not fall into paying a wake-up at every hop; otherwise waiting asleep costs less.
    if (point.kind_ == WaitKind::answer) {
        const bool asleep = wokeSleeper;
        wokeSleeper = false;
        if (!asleep) {
            lookUntil(now +
                      (pace.wait < 0 ? longestLook : std::clamp(3 * pace.wait + 5'000, 5'000L, longestLook)));
        } else if (lowLatency_ || fast(pace.gap)) {
            lookUntil(now + std::min(2 * pace.rouse + 10'000, pace.gap / 2));
        }
        return;
    }
    // While most waits here end quickly (events queued behind each other), the next is looked for
    // awake first.
    if (pace.quick > 512 && lookUntil(now + quickWait)) {
        return;
    }
    // The next event of a fast, steady stream: asleep until just before it is due, then awake until a
    // little after; a low-latency stream's waiter stays awake all the while. A slow stream, one that
    // stopped, or one whose events come at no steady pace is not waited for: the wait sleeps until
    // woken, and idle costs nothing.
    if (pace.gap == 0 || pace.jitter > pace.gap / 2) {
        return;
    }
    if (!lowLatency_ && !fast(pace.gap)) {
        return;
    }
    const std::int64_t due = pace.lastWake + pace.gap;
    const std::int64_t until = due + pace.jitter + 5'000;
    if (until <= now) {
        return;
    }
    const std::int64_t wakeAt = due - (pace.late + pace.jitter + 2'000);
    if (!lowLatency_ && wakeAt - now > shortestSleep && wakeAt < limit) {
        preciseTimers();
        sleepAt(lock, point, wakeAt);
        // However the sleep ended after its time (the timer, or the wake-up it slept past), it tells
        // how late such a sleep ends.
        const std::int64_t woke = steadyNanoseconds();
        if (woke >= wakeAt) {
            towardsUpperQuartile(pace.late, woke - wakeAt);
        }
        if (point.go_.load(std::memory_order_relaxed) || point.recheck_ || shutdown_) {
            return;
        }
    }
    lookUntil(until);
}

void Scheduler::wake(WaitPoint& point) {
    if (!point.blocked_) {
        // Not blocked yet (or any more): the next block returns at once.
        point.woken_ = true;
        // Another thread's wake-up is an arrival even while the waiter is busy (its own is not).
        if (mode_ == TimeMode::real && point.owner_ != std::this_thread::get_id()) {
            learnWake(point);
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
    learnWake(point);
    if (mode_ == TimeMode::real) {
        letGo(point);
        return;
    }
    point.go_.store(true, std::memory_order_release);
    if (point.sleeping_) {
        point.condition_.notify_one();
    }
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
