// Machine threads as fibers. Under virtual time one machine thread runs at a time, so the threads the
// machine starts for itself need no host thread each: they run as fibers, one after another, on one
// host thread of the machine (the carrier), and a turn handed from one to another is a switch of
// stacks on that thread rather than a wake-up in the kernel and a sleep. The main thread and the
// controller stay host threads of their own; in real time every machine thread is a host thread.
//
// A fiber gives up the carrier only where a machine thread would sleep in the kernel for its turn
// (`parkFiber`), and is let go by whoever gives it the turn (`unparkFiber`), from any host thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace sim {

class Machine;
class RunLoop;
class Scheduler;
class FiberCarrier;
struct Fiber;

// What belongs to one machine thread rather than to the host thread that runs it: a fiber's own, or,
// on a host thread that runs no fiber, that thread's.
struct ThreadState {
    const Scheduler* scheduler = nullptr; // the machine the thread belongs to, from its first turn
    std::shared_ptr<RunLoop> runLoop;     // the thread's run loop, made on first use
    const Machine* runLoopMachine = nullptr;
    std::shared_ptr<void> platformThread; // the platform layer's object for the thread
    const void* platformThreadMachine = nullptr;
};
ThreadState& currentThreadState();

// The fiber the calling code runs on; none on a host thread of its own.
Fiber* currentFiber();

// The running fiber gives up the carrier while `word` reads `expected`, until `unparkFiber`, or for no
// reason at all: the caller looks again, as after a sleep in the kernel.
void parkFiber(Fiber& fiber, const std::atomic<std::uint32_t>& word, std::uint32_t expected);
// The running fiber lets every fiber let run before it run first, and goes on after them.
void yieldFiber(Fiber& fiber);
// The running fiber hands the carrier to `next`, a parked fiber of the same carrier, without a round
// through the carrier's own context: `prepareHandOver` parks `fiber` while `word` reads `expected` and
// takes `next` off the parked (false, and nothing done, when `next` is not parked there, other fibers
// wait to run first, or `word` reads otherwise); `handOver` then switches stacks to `next`, and returns
// once `fiber` is let run again, as `parkFiber` does. In between the caller may let locks go. Neither
// takes a lock: `word` must change only under a lock the caller holds meanwhile.
bool prepareHandOver(Fiber& fiber, Fiber& next, const std::atomic<std::uint32_t>& word,
                     std::uint32_t expected);
void handOver(Fiber& fiber, Fiber& next);
// Lets a parked fiber run again; nothing if it is not parked. Any host thread may call it, also for a
// fiber that has ended meanwhile: a fiber's record lives as long as its carrier.
void unparkFiber(Fiber& fiber);

// One host thread that runs fibers, each until it parks or ends, in the order they were let go.
class FiberCarrier {
public:
    FiberCarrier();
    // Closes the carrier and waits until its thread has ended.
    ~FiberCarrier();
    FiberCarrier(const FiberCarrier&) = delete;
    FiberCarrier& operator=(const FiberCarrier&) = delete;

    // Runs `body` as a new fiber; false (and `body` untouched) once the carrier is closed.
    bool start(std::function<void()>& body);
    // No new fiber starts; the carrier's thread ends once every fiber has ended. `join` waits for
    // that, unless called on the carrier itself.
    void close();
    void join();
    bool isCarrierThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    friend void parkFiber(Fiber&, const std::atomic<std::uint32_t>&, std::uint32_t);
    friend void unparkFiber(Fiber&);
    friend void yieldFiber(Fiber&);
    friend bool prepareHandOver(Fiber&, Fiber&, const std::atomic<std::uint32_t>&, std::uint32_t);
    friend void handOver(Fiber&, Fiber&);
    friend struct FiberEntry;

    void run();
    // From the carrier's context into `fiber`; returns the fiber that switched back to it (which may
    // be another, when fibers handed the carrier on between them).
    Fiber* switchInto(Fiber& fiber);
    void switchOut(Fiber& fiber);
    void finishOut(Fiber& fiber);
    void letRun(Fiber& fiber) REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::vector<std::unique_ptr<Fiber>> fibers_ GUARDED_BY(mutex_); // every record, ended ones too
    std::vector<Fiber*> ended_ GUARDED_BY(mutex_);                  // records free for a new fiber
    std::deque<Fiber*> runnable_ GUARDED_BY(mutex_);
    std::atomic<std::size_t> runnableCount_ = 0; // its size, written under the lock, read without it
    int live_ GUARDED_BY(mutex_) = 0;
    bool closed_ GUARDED_BY(mutex_) = false;
    bool idle_ GUARDED_BY(mutex_) = false; // the carrier sleeps on `idleWord_`
    std::atomic<std::uint32_t> idleWord_ = 0;
    // The carrier's own context, where a fiber that parks or ends returns to (carrier thread only).
    struct Home;
    std::unique_ptr<Home> home_;
    // Carrier thread only: the fiber that switched to the carrier's context last, and the fiber the
    // running one was switched to from (none: from the carrier's context).
    Fiber* returned_ = nullptr;
    Fiber* switchedFrom_ = nullptr;
    std::thread thread_;
};

} // namespace sim
