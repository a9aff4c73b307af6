// How the machine's threads wait on the host: a word of their own to sleep on in the kernel, and, in
// real time with the low-latency setting, waits planned from what the last wake-ups were like, so that
// a steady stream's threads look for its next event awake rather than pay the host's wake-up cost at
// every hop. The scheduler decides when a waiter may go; this decides only how it waits until then.
#pragma once

#include "Simulator/Runtime/AdaptiveMutex.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace sim {

struct Fiber;

// The host's steady clock in nanoseconds (what real-time waits plan by).
std::int64_t steadyNanoseconds();

// A waiter's word: 1 once it may go. A waiter sleeps in the kernel on the word itself rather than on
// a condition variable, so that a thread let go under the scheduler's lock is not put to sleep again
// at once on that lock.
struct Waiter {
    std::atomic<std::uint32_t> go = 0;
    bool sleeping = false;  // asleep in the kernel: whoever lets it go must wake it (under the lock)
    Fiber* fiber = nullptr; // while sleeping: the fiber it sleeps as, which is let run, not woken
};

// Sleeps while `word` reads `expected`, until woken, `until` (steady-clock nanoseconds), or for no
// reason at all: the caller looks again.
void sleepOn(std::atomic<std::uint32_t>& word, std::uint32_t expected,
             std::optional<std::int64_t> until = {});
// Wakes up to `count` threads asleep on `word`. Harmless when none is, and on a word whose waiter has
// gone on meanwhile: every sleeper looks again.
void wakeOn(std::atomic<std::uint32_t>& word, int count = 1);

// Keeps the calling host thread, and the threads it starts from now on, on the one processor it runs
// on when made, and gives the thread back the processors it had when it ends (on the same thread).
// Under virtual time the machine's host threads take turns, one running at a time: on one processor
// a hand-over wakes a thread where the thread handing over is about to sleep, which costs the host a
// fraction of a wake-up on another processor, and a busy host's other work cannot hold up the
// hand-over on a second processor. Nothing is changed where the host refuses.
class OneProcessor {
public:
    OneProcessor();
    ~OneProcessor();
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    struct Before;
    std::unique_ptr<Before> before_; // none when nothing was changed
    std::thread::id thread_;
};

// What a waiter waits for, which tells how a low-latency stream's waiter waits in real time: an answer
// comes within microseconds while events flow and is looked for awake before the waiter sleeps;
// anything else may be the next event of a steady stream, which is looked for awake until it is due.
enum class WaitKind { events, answer };

// Real time: what the last wake-ups at one wait point were like, so that the next wait can be
// planned (steady-clock nanoseconds; guarded by the lock the waits are made under).
struct WaitPace {
    std::int64_t blockedAt = 0;  // when the current wait began
    std::int64_t lastWake = 0;   // when another thread last woke it
    std::int64_t gap = 0;        // the usual time between wake-ups while they come steadily; 0: not steady
    std::int64_t jitter = 0;     // how far a gap is from `gap`, at most, three times in four
    std::int64_t wait = -1;      // how long a wait ended by a wake-up usually lasts; -1: not known yet
    std::int64_t quick = 0;      // of the waits ended by a wake-up, the share (of 1024) that were quick
    std::int64_t rouse = 50'000; // how long the host usually takes to wake a thread asleep in the kernel
    bool notified = false;       // let go while it slept in the kernel (the host had to wake it)
    std::thread::id owner;       // the thread that last waited here
};

// Real-time waits, each made with `lock` held; the lock is let go while the waiter looks or sleeps
// and is held again when a call returns.
class RealTimeWaits {
public:
    // `lowLatency`: a steady stream's waiters stay awake between its events; otherwise every wait
    // sleeps in the kernel.
    explicit RealTimeWaits(bool lowLatency) : lowLatency_(lowLatency) {}

    // A wait begins (`limit`: its own deadline, steady-clock nanoseconds). With the low-latency
    // setting, before it sleeps in the kernel, the waiter looks for its wake-up awake when it expects
    // one soon: an answer, or the next event of a steady stream. Returns once the waiter was let go or
    // it is time to sleep.
    void waitAhead(AdaptiveMutex& lock, Waiter& waiter, WaitPace& pace, WaitKind kind, std::int64_t limit)
        REQUIRES(lock);
    // Sleeps in the kernel until let go or `until`, or for no reason at all.
    void sleep(AdaptiveMutex& lock, Waiter& waiter, WaitPace& pace, std::optional<std::int64_t> until)
        REQUIRES(lock);
    // Lets a waiter go, waking it if it sleeps once `lock` is let go.
    void letGo(AdaptiveMutex& lock, Waiter& waiter, WaitPace& pace) REQUIRES(lock);
    // Another thread's wake-up came to the waiter (`blocked`: while it waited).
    void learnWake(WaitPace& pace, bool blocked);

private:
    const bool lowLatency_;
};

} // namespace sim
