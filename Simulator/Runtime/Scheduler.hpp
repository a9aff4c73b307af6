// The simulated machine's clocks and the one place where its threads block. Any thread may read the
// clocks; `block` and `wake` are called with `mutex()` held; `settle` and `advance` belong to the
// controller (a test body or the driver), which is not a machine thread.
//
// Waits allowed under virtual time: a machine thread may block with or without a deadline on any of
// the machine's clocks; a thread outside the machine may block only without a deadline (it is woken by
// a machine thread). Nothing waits on a real clock under virtual time: time moves only in `advance`,
// and only while every machine thread is blocked.
//
// Under virtual time one machine thread runs at a time: a thread that is woken, whose deadline comes
// or that starts waits until the one running blocks, and then they run one after another in the order
// they were made ready. The controller counts as running from the moment `settle` or `advance` returns
// until it calls either again (or blocks), so what it does to the machine in between happens at one
// moment, before the machine answers. A run of a script is the same on every run. In real time every
// thread runs as the host lets it.
//
// Under virtual time the threads `Machine::spawn` starts are fibers on one host thread (Fibers.hpp):
// a machine thread gives up the processor only by blocking here, never while it holds a lock another
// machine thread may want (which would hold up the machine with host threads as well).
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Runtime/AdaptiveMutex.hpp"
#include "Simulator/Runtime/HostWait.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace sim {

enum class TimeMode { real, virtualTime };

// Uptime stops while the machine sleeps; continuous time runs on.
enum class ClockKind { uptime, continuous };

// An absolute moment on one of the machine's clocks, in nanoseconds since boot.
struct Deadline {
    ClockKind clock = ClockKind::continuous;
    std::int64_t nanoseconds = 0;
};

class Scheduler;

// One blocked thread's place: a machine thread waits here until woken, its deadline passes or the
// machine shuts down. Owned by whoever blocks (a run loop, a semaphore, a window-server reply). Its
// fields belong to the scheduler and are read and written under the scheduler's lock.
class WaitPoint {
public:
    explicit WaitPoint(WaitKind kind = WaitKind::events) : kind_(kind) {}
    WaitPoint(const WaitPoint&) = delete;
    WaitPoint& operator=(const WaitPoint&) = delete;

private:
    friend class Scheduler;
    const WaitKind kind_;
    bool blocked_ = false;
    bool woken_ = false;
    bool fired_ = false;   // its deadline was reached by virtual time
    bool recheck_ = false; // the clocks changed under its deadline (sleep or wake): look again
    bool counted_ = false; // the blocked thread belongs to the machine and left the running count
    // May return: raised with `woken_` (or by a deadline, a recheck, shutdown); under virtual time,
    // for a machine thread, only once it is its turn to run. The waiter sleeps on it in the kernel, or,
    // a fiber, gives up its carrier until let run.
    Waiter waiter_;
    std::optional<Deadline> deadline_;
    std::uint64_t order_ = 0;        // posting order of what the deadline belongs to, for equal deadlines
    WaitPoint* nextReady_ = nullptr; // the next in the queue of threads waiting for their turn
    WaitPace pace_;                  // real time: what the last wake-ups here were like
};

// Why a wait ended. `recheck`: the machine fell asleep or woke while the wait had a deadline, so the
// waiter recomputes its deadline (a run loop may now have another timer that can fire first) and waits
// again.
enum class WakeReason { woken, deadline, recheck, shutdown };

class Scheduler {
public:
    // Both clocks read `startNanoseconds` when the scheduler is made: the machine booted that long
    // before the run began. `turnOrderSeed`: under virtual time, the turn goes to a ready thread drawn
    // from this seed rather than to the one made ready first (see `passTurn`).
    explicit Scheduler(TimeMode mode, std::int64_t startNanoseconds = 0, bool lowLatency = false,
                       std::optional<std::uint64_t> turnOrderSeed = {});
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // What both clocks read when the run began.
    std::int64_t startNanoseconds() const { return start_; }

    // Clocks, nanoseconds since boot.
    std::int64_t uptimeNow() const EXCLUDES(mutex_);
    std::int64_t continuousNow() const EXCLUDES(mutex_);
    std::int64_t now(ClockKind clock) const EXCLUDES(mutex_) {
        return clock == ClockKind::uptime ? uptimeNow() : continuousNow();
    }
    bool asleep() const EXCLUDES(mutex_);
    // The machine goes to sleep (uptime stops) or wakes (uptime runs on from where it stopped).
    void sleepMachine() EXCLUDES(mutex_);
    void wakeMachine() EXCLUDES(mutex_);

    // A number that increases with every call: the posting order of timers and tasks.
    std::uint64_t nextOrder() { return ++order_; }

    // For callers that hold `mutex()`: a clock's reading, whether a deadline passed, and a deadline as
    // continuous time (none while an uptime deadline cannot pass: the machine sleeps).
    std::int64_t readClock(ClockKind clock) const REQUIRES(mutex_) {
        return clock == ClockKind::uptime ? uptimeClock() : continuousClock();
    }
    bool passed(const Deadline& deadline) const REQUIRES(mutex_);
    // Whether the machine sleeps now, and how often it has fallen asleep.
    bool asleepNow() const REQUIRES(mutex_) { return asleepSince_.has_value(); }
    std::uint64_t sleeps() const REQUIRES(mutex_) { return sleeps_; }
    std::optional<std::int64_t> continuousEquivalent(const Deadline& deadline) const REQUIRES(mutex_);

    // The lock of every wait in the machine: run loops, semaphores, the window server's replies.
    AdaptiveMutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }

    // Blocks the calling thread at `point` until `wake`, the deadline, or shutdown, letting `mutex()`
    // go meanwhile. `order` ranks equal deadlines across the machine (lower runs first).
    WakeReason block(WaitPoint& point, std::optional<Deadline> deadline = {}, std::uint64_t order = 0)
        REQUIRES(mutex_);
    // Wakes a thread blocked at `point` (nothing if none is).
    void wake(WaitPoint& point) REQUIRES(mutex_);

    // Machine threads: the creator counts the new thread as running before it starts, so the machine
    // never looks idle in between, and makes it ready to run at `start`; the thread marks itself, waits
    // at `start` for its turn, and uncounts itself as it ends. `start` lives until the thread entered.
    void threadStarting(WaitPoint& start) EXCLUDES(mutex_);
    void enterMachineThread(WaitPoint& start) EXCLUDES(mutex_);
    void threadEnded() EXCLUDES(mutex_);
    bool isMachineThread() const;

    // Work that arrives from outside the machine (a signal, another process's file write): counted as
    // running from `beginExternalWork` to `endExternalWork`, so `settle` waits for it.
    void beginExternalWork() EXCLUDES(mutex_);
    void endExternalWork() EXCLUDES(mutex_);

    // Called from a signal handler (nothing but an atomic increment): a signal is on its way into the
    // machine. The thread that takes it in calls `beginExternalWork` and then `signalTakenIn`.
    void signalArrived() { signalsInFlight_.fetch_add(1); }
    void signalTakenIn() { signalsInFlight_.fetch_sub(1); }

    // Controller: wait until every machine thread is blocked and no outside work is pending.
    void settle() EXCLUDES(mutex_);
    // Controller: let `nanoseconds` pass. Under virtual time every due deadline fires in time order,
    // equal deadlines in posting order, each after the machine has settled; real time simply passes.
    void advance(std::int64_t nanoseconds) EXCLUDES(mutex_);

    // Ends every wait at once and makes later ones return at once: the machine is going away.
    void shutdown() EXCLUDES(mutex_);
    bool isShutDown() const { return shutdown_.load(std::memory_order_acquire); }

private:
    std::int64_t continuousClock() const REQUIRES(mutex_);
    std::int64_t uptimeClock() const REQUIRES(mutex_);
    // A deadline on the host's steady clock (nanoseconds); none while it cannot pass.
    std::optional<std::int64_t> realTimeFor(const Deadline& deadline) const REQUIRES(mutex_);
    void uncount() REQUIRES(mutex_);
    void letGoEveryWaiter() REQUIRES(mutex_);
    void recheckDeadlines() REQUIRES(mutex_);
    bool quiet() const REQUIRES(mutex_) {
        return running_ == 0 && external_ == 0 && signalsInFlight_.load() == 0;
    }

    // Virtual time's turns. `ready` queues a machine thread that may run; `passTurn` gives the turn to
    // the next ready thread, or, while the controller lets time pass and nothing else is under way,
    // moves the clock to the earliest deadline and gives the turn to its thread.
    void ready(WaitPoint& point) REQUIRES(mutex_);
    WaitPoint* takeReady() REQUIRES(mutex_);
    void passTurn() REQUIRES(mutex_);
    void giveTurn(WaitPoint& point) REQUIRES(mutex_);
    WaitPoint* earliestDue() const REQUIRES(mutex_);
    void fire(WaitPoint& point, std::int64_t at) REQUIRES(mutex_);
    // Lets a waiter go: raises its word, and wakes it if it sleeps in the kernel, at once or, for the
    // thread given the turn, once the lock is let go (`rouseLater`).
    void release(WaitPoint& point) REQUIRES(mutex_);
    // A machine thread sleeps on its own word until it has the turn (or the machine shuts down); a
    // fiber parks on its carrier, and the thread handing it the turn lets it run.
    void waitForTurn(WaitPoint& point) REQUIRES(mutex_);
    // A fiber waiting for its turn that has just given the turn to another fiber of its carrier
    // switches to it at once (see the definition); true once it has the turn back, or has been let
    // run for no reason, holding the lock again. False, with nothing done, when it cannot.
    bool handTurnOver(Fiber& fiber, WaitPoint& point) REQUIRES(mutex_) NO_THREAD_SAFETY_ANALYSIS;
    // A fiber let run again after it parked takes the lock, unless the fiber that switched to it
    // handed the lock over held.
    void relockAfterPark() ACQUIRE(mutex_) NO_THREAD_SAFETY_ANALYSIS;
    // The wake-ups asked for under the lock that wait until it is let go, so that the thread woken
    // does not wake only to find the lock still held: `unlockAndRouse` lets the lock go and then wakes
    // them; `rouseNow` wakes them at once, for callers whose caller lets the lock go.
    void unlockAndRouse() RELEASE(mutex_);
    void rouseNow() REQUIRES(mutex_);
    // The controller's turn: taken when `settle` or `advance` returns, given back when it calls either
    // again or blocks.
    void takeControllerTurn() REQUIRES(mutex_);
    void endControllerTurn() REQUIRES(mutex_);
    // The controller waits until every machine thread is blocked and no outside work is pending.
    void waitUntilSettled() REQUIRES(mutex_);
    void notifyIdle() REQUIRES(mutex_);

    enum class Turn { none, machine, controller };

    const TimeMode mode_;
    const std::int64_t start_;
    // Real clock: the moment the run began on the host's steady clock.
    const std::chrono::steady_clock::time_point realBoot_;
    mutable AdaptiveMutex mutex_;
    RealTimeWaits realTimeWaits_;
    std::vector<WaitPoint*> blocked_ GUARDED_BY(mutex_);
    int running_ GUARDED_BY(mutex_) = 0;
    int external_ GUARDED_BY(mutex_) = 0;
    std::atomic<int> signalsInFlight_ = 0;
    // Written under the lock; read without it by anyone.
    std::atomic<bool> shutdown_ = false;
    std::atomic<std::uint64_t> order_ = 0;
    // Bumped under the lock each time the machine may have settled; the controller sleeps on it.
    std::atomic<std::uint32_t> settled_ = 0;

    // Virtual time: who runs, who waits for a turn (first in, first out, or drawn from the seed), and
    // how far the controller lets time pass.
    Turn turn_ GUARDED_BY(mutex_) = Turn::none;
    std::thread::id controller_ GUARDED_BY(mutex_);
    WaitPoint* firstReady_ GUARDED_BY(mutex_) = nullptr;
    WaitPoint* lastReady_ GUARDED_BY(mutex_) = nullptr;
    std::size_t readyCount_ GUARDED_BY(mutex_) = 0;
    const bool drawTurns_;                       // the ready thread that runs next is drawn from `draws_`
    std::uint64_t draws_ GUARDED_BY(mutex_) = 0; // the state of the draws (splitmix64)
    bool advancing_ GUARDED_BY(mutex_) = false;
    std::int64_t target_ GUARDED_BY(mutex_) = 0; // continuous nanoseconds
    // Wake-ups waiting for the lock to be let go: the thread given the turn, and the controller.
    Waiter* rouseTurn_ GUARDED_BY(mutex_) = nullptr;
    bool rouseSettled_ GUARDED_BY(mutex_) = false;
    // Set by a fiber that switches to another of its carrier with the lock held, taken down by that
    // one as it goes on: on the carrier's host thread alone, which holds the lock throughout.
    bool handedLock_ = false;

    // Virtual clock: the continuous time, and how much of it the machine spent asleep.
    std::int64_t virtualContinuous_ GUARDED_BY(mutex_) = 0;
    std::int64_t slept_ GUARDED_BY(mutex_) = 0;
    // Continuous time at which the current sleep began.
    std::optional<std::int64_t> asleepSince_ GUARDED_BY(mutex_);
    std::uint64_t sleeps_ GUARDED_BY(mutex_) = 0;
};

// Marks the calling thread as belonging to a scheduler for as long as it lives, from its first turn;
// the thread was counted running by `threadStarting(start)` and is uncounted when the scope ends.
class MachineThreadScope {
public:
    MachineThreadScope(Scheduler& scheduler, WaitPoint& start);
    ~MachineThreadScope();
    MachineThreadScope(const MachineThreadScope&) = delete;
    MachineThreadScope& operator=(const MachineThreadScope&) = delete;

private:
    Scheduler& scheduler_;
};

} // namespace sim
