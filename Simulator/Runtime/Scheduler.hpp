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
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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
// machine shuts down. Owned by whoever blocks (a run loop, a semaphore, a window-server reply).
// What a waiter waits for, which tells how it waits in real time: an answer comes within microseconds
// while events flow and is looked for awake before the waiter sleeps; anything else may be the next
// event of a steady stream, which the waiter sleeps until just before it is due.
enum class WaitKind { events, answer };

class WaitPoint {
public:
    explicit WaitPoint(WaitKind kind = WaitKind::events) : kind_(kind) {}
    WaitPoint(const WaitPoint&) = delete;
    WaitPoint& operator=(const WaitPoint&) = delete;

private:
    friend class Scheduler;
    const WaitKind kind_;
    std::condition_variable condition_;
    bool blocked_ = false;
    bool woken_ = false;
    bool fired_ = false;    // its deadline was reached by virtual time
    bool recheck_ = false;  // the clocks changed under its deadline (sleep or wake): look again
    bool counted_ = false;  // the blocked thread belongs to the machine and left the running count
    bool sleeping_ = false; // waits in the kernel: whoever lets it go must notify it
    // May return: set with `woken_` (or by a deadline, a recheck); under virtual time, for a machine
    // thread, only once it is its turn to run. Read without the lock while spinning.
    // Real time: a waiter asleep in the kernel sleeps on this word (0 or 1).
    std::atomic<std::uint32_t> go_ = 0;
    std::optional<Deadline> deadline_;
    std::uint64_t order_ = 0;        // posting order of what the deadline belongs to, for equal deadlines
    WaitPoint* nextReady_ = nullptr; // the next in the queue of threads waiting for their turn

    bool notified_ = false; // real time: let go while it slept in the kernel (the host had to wake it)
    // Real time: what the last wake-ups at this point were like, so that the next wait can be planned
    // (host steady-clock nanoseconds; guarded by the scheduler's mutex).
    struct Pace {
        std::int64_t blockedAt = 0; // when the current wait began
        std::int64_t lastWake = 0;  // when another thread last woke it
        std::int64_t gap = 0;       // the usual time between wake-ups while they come steadily; 0: not steady
        std::int64_t jitter = 0;    // how far a gap is from `gap`, at most, three times in four
        std::int64_t wait = -1;     // how long a wait ended by a wake-up usually lasts; -1: not known yet
        std::int64_t quick = 0;     // of the waits ended by a wake-up, the share (of 1024) that were quick
        std::int64_t late = 50'000; // how late a timed sleep in the kernel ends, at most, three times in four
        std::int64_t rouse = 50'000; // how long the host usually takes to wake a thread asleep in the kernel
    } pace_;
    std::thread::id owner_; // the thread that last waited here
};

// Why a wait ended. `recheck`: the machine fell asleep or woke while the wait had a deadline, so the
// waiter recomputes its deadline (a run loop may now have another timer that can fire first) and waits
// again.
enum class WakeReason { woken, deadline, recheck, shutdown };

class Scheduler {
public:
    // Both clocks read `startNanoseconds` when the scheduler is made: the machine booted that long
    // before the run began.
    explicit Scheduler(TimeMode mode, std::int64_t startNanoseconds = 0, bool lowLatency = false);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // What both clocks read when the run began.
    std::int64_t startNanoseconds() const { return start_; }

    // Clocks, nanoseconds since boot.
    std::int64_t uptimeNow() const;
    std::int64_t continuousNow() const;
    std::int64_t now(ClockKind clock) const {
        return clock == ClockKind::uptime ? uptimeNow() : continuousNow();
    }
    bool asleep() const;
    // The machine goes to sleep (uptime stops) or wakes (uptime runs on from where it stopped).
    void sleepMachine();
    void wakeMachine();

    // A number that increases with every call: the posting order of timers and tasks.
    std::uint64_t nextOrder() { return ++order_; }

    // For callers that hold `mutex()`.
    std::int64_t nowLocked(ClockKind clock) const {
        return clock == ClockKind::uptime ? uptimeNowLocked() : continuousNowLocked();
    }
    bool passedLocked(const Deadline& deadline) const { return passed(deadline); }
    std::optional<std::int64_t> continuousEquivalentLocked(const Deadline& deadline) const {
        return continuousEquivalent(deadline);
    }
    bool isShutDownLocked() const { return shutdown_; }

    // The lock of every wait in the machine: run loops, semaphores, the window server's replies.
    std::mutex& mutex() { return mutex_; }

    // Blocks the calling thread at `point` until `wake`, the deadline, or shutdown. `lock` holds
    // `mutex()`. `order` ranks equal deadlines across the machine (lower runs first).
    WakeReason block(std::unique_lock<std::mutex>& lock, WaitPoint& point,
                     std::optional<Deadline> deadline = {}, std::uint64_t order = 0);
    // Wakes a thread blocked at `point` (nothing if none is). `mutex()` is held.
    void wake(WaitPoint& point);

    // Machine threads: the creator counts the new thread as running before it starts, so the machine
    // never looks idle in between, and makes it ready to run at `start`; the thread marks itself, waits
    // at `start` for its turn, and uncounts itself as it ends. `start` lives until the thread entered.
    void threadStarting(WaitPoint& start);
    void enterMachineThread(WaitPoint& start);
    void threadEnded();
    bool isMachineThread() const;

    // Work that arrives from outside the machine (a signal, another process's file write): counted as
    // running from `beginExternalWork` to `endExternalWork`, so `settle` waits for it.
    void beginExternalWork();
    void endExternalWork();

    // Called from a signal handler (nothing but an atomic increment): a signal is on its way into the
    // machine. The thread that takes it in calls `beginExternalWork` and then `signalTakenIn`.
    void signalArrived() { signalsInFlight_.fetch_add(1); }
    void signalTakenIn() { signalsInFlight_.fetch_sub(1); }

    // Controller: wait until every machine thread is blocked and no outside work is pending.
    void settle();
    // Controller: let `nanoseconds` pass. Under virtual time every due deadline fires in time order,
    // equal deadlines in posting order, each after the machine has settled; real time simply passes.
    void advance(std::int64_t nanoseconds);

    // Ends every wait at once and makes later ones return at once: the machine is going away.
    void shutdown();
    bool isShutDown() const;

private:
    std::int64_t continuousNowLocked() const;
    std::int64_t uptimeNowLocked() const;
    // A deadline as continuous time; none while an uptime deadline cannot pass (the machine sleeps).
    std::optional<std::int64_t> continuousEquivalent(const Deadline& deadline) const;
    bool passed(const Deadline& deadline) const;
    std::optional<std::chrono::steady_clock::time_point> realTimeFor(const Deadline& deadline) const;
    void uncount();
    void wakeBlockedToRecheck();
    void recheckDeadlines();
    // Real time: before a wait sleeps in the kernel, the waiter looks for its wake-up awake when it
    // expects one soon and looking pays: an answer from a thread that is awake, or the next event of a
    // stream fast beside the host's wake-up time, for which it sleeps until just before it is due.
    void waitAhead(std::unique_lock<std::mutex>& lock, WaitPoint& point,
                   const std::optional<Deadline>& deadline);
    void learnWake(WaitPoint& point);
    void learnRouse(WaitPoint& point);
    // Real time: lets a waiter go, waking it if it sleeps; and the waiter's sleep in the kernel, up to
    // `until` (host steady-clock nanoseconds), the lock let go meanwhile.
    void letGo(WaitPoint& point);
    void sleepAt(std::unique_lock<std::mutex>& lock, WaitPoint& point, std::optional<std::int64_t> until);
    bool quiet() const { return running_ == 0 && external_ == 0 && signalsInFlight_.load() == 0; }

    // Virtual time's turns. `ready` queues a machine thread that may run; `passTurn` gives the turn to
    // the next ready thread, or, while the controller lets time pass and nothing else is under way,
    // moves the clock to the earliest deadline and gives the turn to its thread.
    void ready(WaitPoint& point);
    void passTurn();
    void giveTurn(WaitPoint& point);
    WaitPoint* earliestDue() const;
    void fire(WaitPoint& point, std::int64_t at);
    void waitForTurn(std::unique_lock<std::mutex>& lock, WaitPoint& point);
    // The controller's turn: taken when `settle` or `advance` returns, given back when it calls either
    // again or blocks.
    void takeControllerTurn();
    void endControllerTurn();
    // The controller waits until every machine thread is blocked and no outside work is pending.
    void waitUntilSettled(std::unique_lock<std::mutex>& lock);
    void notifyIdle();

    enum class Turn { none, machine, controller };

    const TimeMode mode_;
    const std::int64_t start_;
    const bool lowLatency_; // real time: a steady stream's waiters stay awake between its events
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<WaitPoint*> blocked_;
    int running_ = 0;
    int external_ = 0;
    std::atomic<int> signalsInFlight_ = 0;
    bool shutdown_ = false;
    std::atomic<std::uint64_t> order_ = 0;

    // Virtual time: who runs, who waits for a turn (first in, first out), and how far the controller
    // lets time pass.
    Turn turn_ = Turn::none;
    std::thread::id controller_;
    WaitPoint* firstReady_ = nullptr;
    WaitPoint* lastReady_ = nullptr;
    bool advancing_ = false;
    std::int64_t target_ = 0; // continuous nanoseconds
    // Turns given so far, and whether a machine thread has one; read without the lock by waiters.
    std::atomic<std::uint64_t> turns_ = 0;
    std::atomic<bool> busy_ = false;
    std::atomic<std::uint64_t> settledSignals_ = 0; // how often the machine may have settled
    // A waiter that had one of this many last turns waits for its next one awake.
    static constexpr std::uint64_t rotation = 4;

    // Virtual clock: the continuous time, and how much of it the machine spent asleep.
    std::int64_t virtualContinuous_ = 0;
    // Real clock: the moment the run began on the host's steady clock.
    std::chrono::steady_clock::time_point realBoot_;
    std::int64_t slept_ = 0;
    std::optional<std::int64_t> asleepSince_; // continuous time at which the current sleep began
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
