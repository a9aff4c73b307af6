// Run loops, threads, semaphores, main-thread tasks, timers, signal sources and clocks, as the program
// relies on them.
#include "support/MachineTest.hpp"

#include "Platform/CoreFoundation/CFBridge.hpp"
#include "Platform/CoreFoundation/CFMachPort.hpp"
#include "Platform/CoreFoundation/CFRunLoop.hpp"
#include "Platform/Darwin/MachTime.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Dispatch/Task.hpp"
#include "Platform/Foundation/NSDate.hpp"
#include "Platform/Foundation/NSISO8601DateFormatter.hpp"
#include "Platform/Foundation/NSLock.hpp"
#include "Platform/Foundation/NSThread.hpp"
#include "Platform/Foundation/NSTimer.hpp"
#include "Simulator/Runtime/MachPort.hpp"
#include "Simulator/Runtime/Signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Gives the tests a diary: note() stores an event with its virtual time, and happenings() returns
// a copy, so one comparison checks order, time and number together.
class Runtime : public test::MachineTest {
protected:
    // Since the run began (the machine's clocks start hours after its boot).
    std::int64_t sinceStart() {
        auto& scheduler = machine().scheduler();
        // The continuous clock also counts while the machine sleeps, so times noted after a sleep
        // include it.
        return scheduler.continuousNow() - scheduler.startNanoseconds();
    }
    double seconds() { return static_cast<double>(sinceStart()) / 1e9; }

    // What happened, in order, with the virtual time of each happening.
    void note(const std::string& what) {
        // Notes are written on the machine's threads while the test reads from its own.
        const std::lock_guard guard(mutex_);
        // Whole milliseconds, with the rest cut off: 1,500,000,000 ns is noted as "@1500".
        happenings_.push_back(what + "@" + std::to_string(sinceStart() / 1'000'000));
    }
    std::vector<std::string> happenings() {
        const std::lock_guard guard(mutex_);
        return happenings_;
    }

    // A thread with a run loop that holds one port source, as a tap thread has.
    struct LoopThread {
        CFMachPortRef port;
        CFRunLoopRef runLoop;
        // Set by the loop's thread and read by the test, hence atomic. The thread refers to this
        // object, which must therefore outlive it.
        std::atomic<bool> returned = false;
    };
    // Returns only when the thread has its source in place and has published its run loop, so the
    // caller can use both members at once.
    void startLoopThread(LoopThread& loop) {
        loop.port = std::make_shared<CFMachPort>(std::make_shared<sim::MachPort>(machine().scheduler()));
        const auto ready = dispatch_semaphore_create(0);
        // The semaphore is captured by value, so the thread has its own handle even after this
        // function has returned. The loop is captured by reference, because the thread fills it
        // in.
        auto thread = NSThread::initWithBlock([&loop, ready] {
            const auto source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, loop.port, 0);
            // The source must be there before CFRunLoopRun(), since a run loop with nothing to
            // wait for returns immediately.
            CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
            loop.runLoop = CFRunLoopGetCurrent();
            // Signalled after runLoop is set and before the run starts. The waiter can rely on the
            // member, but not on the loop already running.
            dispatch_semaphore_signal(ready);
            CFRunLoopRun();
            loop.returned = true;
        });
        thread->setName("loop");
        thread->start();
        dispatch_semaphore_wait(ready, DISPATCH_TIME_FOREVER);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> happenings_;
};

TEST_F(Runtime, RunLoopReturnsWhenStoppedFromAnotherThreadOrWhenItsLastSourceIsInvalidated) {
    LoopThread stopped;
    LoopThread emptied;
    startLoopThread(stopped);
    startLoopThread(emptied);
    // Lets both threads go on into their run loops, so the checks below see loops that are waiting
    // and not threads that have yet to begin.
    machine().settle();
    EXPECT_FALSE(stopped.returned);
    EXPECT_FALSE(emptied.returned);

    // Two different endings: one loop is told to stop with its source intact, the other loses its
    // only source and has nothing left to wait for.
    CFRunLoopStop(stopped.runLoop);
    CFMachPortInvalidate(emptied.port);
    machine().settle();
    EXPECT_TRUE(stopped.returned);
    EXPECT_TRUE(emptied.returned);
    EXPECT_FALSE(CFMachPortIsValid(emptied.port));
    // The stopped loop still had a valid port, so it was the stop that ended it.
    EXPECT_TRUE(CFMachPortIsValid(stopped.port));
}

TEST_F(Runtime, StopBeforeTheRunStillEndsThatRun) {
    std::atomic<bool> returned = false;
    // Two semaphores fix the order: the thread adds its source and reports ready, the test stops
    // the loop, and only after go does the thread run it.
    const auto ready = dispatch_semaphore_create(0);
    const auto go = dispatch_semaphore_create(0);
    CFRunLoopRef runLoop;
    auto thread = NSThread::initWithBlock([&] {
        const auto port =
            std::make_shared<CFMachPort>(std::make_shared<sim::MachPort>(machine().scheduler()));
        CFRunLoopAddSource(CFRunLoopGetCurrent(), CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0),
                           kCFRunLoopCommonModes);
        runLoop = CFRunLoopGetCurrent();
        dispatch_semaphore_signal(ready);
        dispatch_semaphore_wait(go, DISPATCH_TIME_FOREVER);
        CFRunLoopRun();
        returned = true;
    });
    thread->start();
    dispatch_semaphore_wait(ready, DISPATCH_TIME_FOREVER);
    // The loop is not running yet, so the stop has to be remembered. If it were lost,
    // CFRunLoopRun() would wait on its port and returned would stay false.
    CFRunLoopStop(runLoop);
    dispatch_semaphore_signal(go);
    machine().settle();
    EXPECT_TRUE(returned);
}

TEST_F(Runtime, ThreadKeepsItsFullNameAndQualityOfService) {
    // Written on the thread and read without a lock, which holds only because the test settles the
    // machine first.
    std::string seenName;
    NSQualityOfService seenQuality = NSQualityOfServiceDefault;
    auto thread = NSThread::initWithBlock([&] {
        seenName = NSThread::currentThread()->name();
        seenQuality = NSThread::currentThread()->qualityOfService();
    });
    // Name and quality are set before the start, so the block sees them from its first line. The
    // name has 27 characters, more than the 15 Linux keeps for a thread.
    thread->setName("Tavrin measurement: pointer");
    thread->setQualityOfService(NSQualityOfServiceUserInteractive);
    thread->start();
    machine().settle();
    EXPECT_EQ(seenName, "Tavrin measurement: pointer");
    EXPECT_EQ(seenQuality, NSQualityOfServiceUserInteractive);
    EXPECT_TRUE(thread->isFinished());
}

TEST_F(Runtime, DelayedMainTaskRunsOnceAtItsTimeAndACancelledOneSkipsItsWork) {
    Task cancelled;
    onMain([&] {
        // The returned handle is dropped and the task still runs, so letting go of a handle does
        // not cancel.
        Task::sleepingOnMain(1500ms, TaskClock::continuous, [&](const Task& task) {
            EXPECT_TRUE(NSThread::isMainThread());
            if (!task.isCancelled()) {
                note("ran");
            }
        });
        // A cancelled task still calls its block, with isCancelled() true. Each block has to ask
        // before it does its work.
        cancelled = Task::sleepingOnMain(500ms, TaskClock::continuous, [&](const Task& task) {
            note(task.isCancelled() ? "cancelled wait ended" : "should not run");
        });
    });
    advance(0.2);
    // Cancelling ends the wait right away: the block runs at 200 ms, not at the 500 ms it was set
    // for.
    onMain([&] { cancelled.cancel(); });
    advance(5);
    EXPECT_EQ(happenings(), (std::vector<std::string>{"cancelled wait ended@200", "ran@1500"}));
    EXPECT_TRUE(cancelled.isFinished());
    onMain([&] { cancelled.cancel(); }); // cancelling a finished task does nothing
    EXPECT_EQ(happenings().size(), 2U);
}

TEST_F(Runtime, BurstOfCancelAndReplaceLeavesOneRunAfterTheLast) {
    Task pending;
    // One arrival: cancels the task that is waiting and starts a new wait in its place. The handle
    // is empty the first time, hence the test before cancel().
    const auto arrive = [&] {
        onMain([&] {
            if (pending) {
                pending.cancel();
            }
            pending = Task::sleepingOnMain(1500ms, TaskClock::continuous, [&](const Task& task) {
                // The two cancelled tasks come through here as well. Without the test each would
                // note a run of its own.
                if (!task.isCancelled()) {
                    note("reapply");
                }
            });
        });
    };
    arrive();
    advance(0.2);
    arrive();
    advance(0.2);
    arrive();
    advance(3);
    // The arrivals are at 0, 200 and 400 ms. Only the last wait runs to its end, at 400 + 1500 =
    // 1900 ms.
    EXPECT_EQ(happenings(), (std::vector<std::string>{"reapply@1900"}));
}

TEST_F(Runtime, EqualTimesRunInPostingOrderAcrossTasksAndTimers) {
    onMain([&] {
        // Two tasks and a timer, all due at 1 s, must keep the order in which they were made,
        // though they come from different calls.
        Task::sleepingOnMain(1s, TaskClock::continuous, [&](const Task&) { note("first"); });
        NSTimer::scheduledTimerWithTimeInterval(1.0, false, [&](NSTimer&) { note("second"); });
        Task::sleepingOnMain(1s, TaskClock::continuous, [&](const Task&) { note("third"); });
        // Made last but due at once, so it comes first: the due time decides, and the order of
        // posting only settles ties.
        dispatch_async(dispatch_get_main_queue(), [&] { note("now"); });
    });
    advance(2);
    EXPECT_EQ(happenings(), (std::vector<std::string>{"now@0", "first@1000", "second@1000", "third@1000"}));
}

TEST_F(Runtime, CommonModesTimerFiresWhileTheRunLoopRunsInAnotherMode) {
    NSTimerRef common;
    NSTimerRef defaultOnly;
    onMain([&] {
        common = NSTimer::scheduledTimerWithTimeInterval(0.1, true, [&](NSTimer&) { note("common"); });
        // The timer is already scheduled in the default mode. Adding it to the common modes as
        // well lets it fire during event tracking, while defaultOnly stays silent.
        NSRunLoop::mainRunLoop().addTimer(common, NSRunLoopCommonModes);
        defaultOnly = NSTimer::scheduledTimerWithTimeInterval(0.1, true, [&](NSTimer&) { note("default"); });
        // A menu is open: the main thread runs in the event-tracking mode for 0.25 s.
        CFRunLoopRunInMode(NSEventTrackingRunLoopMode, 0.25, false);
        // Both are invalidated inside the block, before the main loop gets back to its default
        // mode, where defaultOnly would fire too. The 0.25 s leave room for ticks at 100 and 200
        // ms.
        common->invalidate();
        defaultOnly->invalidate();
    });
    advance(1);
    EXPECT_EQ(happenings(), (std::vector<std::string>{"common@100", "common@200"}));
}

TEST_F(Runtime, FortySecondsOfATenthSecondTimerGiveExactlyFourHundredTicks) {
    std::atomic<int> ticks = 0;
    NSTimerRef timer;
    onMain([&] { timer = NSTimer::scheduledTimerWithTimeInterval(0.1, true, [&](NSTimer&) { ++ticks; }); });
    // Measured on the host's real clock, to compare the time the test takes with the 40 virtual
    // seconds.
    const auto wallStart = std::chrono::steady_clock::now();
    advance(40);
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    // 40 s at 0.1 s each. The last tick is due at the very end of the interval and must be
    // included, and the due times must not drift.
    EXPECT_EQ(ticks, 400);
    EXPECT_LT(wall, 5s) << "virtual time must not wait for real time";
    onMain([&] { timer->invalidate(); });
    // A timer still active would add ten ticks in this second.
    advance(1);
    EXPECT_EQ(ticks, 400);
}

TEST_F(Runtime, SleepStopsUptimeWhileContinuousTimeRunsOn) {
    advance(2);
    const auto uptimeBefore = clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
    const auto continuousBefore = clock_gettime_nsec_np(CLOCK_MONOTONIC_RAW_DARWIN);
    // The test goes on advancing time while the machine sleeps. Of the 61 s that pass, only the
    // one after waking counts as uptime.
    machine().scheduler().sleepMachine();
    advance(60);
    machine().scheduler().wakeMachine();
    advance(1);
    EXPECT_EQ(clock_gettime_nsec_np(CLOCK_UPTIME_RAW) - uptimeBefore, 1'000'000'000U);
    EXPECT_EQ(clock_gettime_nsec_np(CLOCK_MONOTONIC_RAW_DARWIN) - continuousBefore, 61'000'000'000U);
}

TEST_F(Runtime, UptimeTimersWaitOutTheSleepWhileContinuousTasksDoNot) {
    onMain([&] {
        NSTimer::scheduledTimerWithTimeInterval(2.0, false, [&](NSTimer&) { note("uptime timer"); });
        Task::sleepingOnMain(2s, TaskClock::continuous, [&](const Task&) { note("continuous task"); });
    });
    advance(1);
    machine().scheduler().sleepMachine();
    advance(10);
    machine().scheduler().wakeMachine();
    advance(5);
    // The task is due 2 s after the start, one second into the sleep, and does not wait for the
    // waking. The timer had used 1 s of its 2 s before the sleep, so it fires after 1 + 10 + 1 =
    // 12 s.
    EXPECT_EQ(happenings(), (std::vector<std::string>{"continuous task@2000", "uptime timer@12000"}));
}

// A tick lasts numer/denom nanoseconds, so a second has 1,000,000,000 * denom / numer of them:
// with 125/3 that makes 24,000,000.
struct TimebaseCase {
    const char* description;
    std::uint32_t numer;
    std::uint32_t denom;
    std::uint64_t ticksAfterOneSecond;
};

TEST_F(Runtime, MachTicksFollowTheMachinesTimebase) {
    const TimebaseCase cases[] = {
        {"nanosecond ticks", 1, 1, 1'000'000'000},
        {"24 MHz ticks of Apple silicon", 125, 3, 24'000'000},
    };
    // The machine booted 3 h 25 min 47.125 s before the run: the ticks count from then.
    for (const auto& c : cases) {
        sim::MachineSettings settings;
        settings.timebaseNumer = c.numer;
        settings.timebaseDenom = c.denom;
        // The timebase belongs to the machine's settings, so each case boots a machine of its own.
        boot(settings);
        const std::uint64_t atStart = mach_absolute_time();
        // The time since boot is 12,347.125 s, or 12,347,125 ms. It is multiplied by the ticks of
        // one millisecond, 1,000,000 or 24,000, which keeps the sum in integers.
        EXPECT_EQ(atStart, 12'347'125 * (c.ticksAfterOneSecond / 1000)) << c.description;
        advance(1);
        mach_timebase_info_data_t info;
        ASSERT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
        EXPECT_EQ(info.numer, c.numer) << c.description;
        EXPECT_EQ(info.denom, c.denom) << c.description;
        EXPECT_EQ(mach_absolute_time() - atStart, c.ticksAfterOneSecond) << c.description;
    }
}

TEST_F(Runtime, WallClockStartsAtTheMachinesDateAndAdvancesWithVirtualTime) {
    sim::MachineSettings settings;
    settings.wallClockAtStart = 1'715'679'660; // 2024-05-14 09:41:00 UTC
    settings.utcOffsetSeconds = -7 * 3600;
    boot(settings);
    const NSDate start = NSDate::date();
    EXPECT_EQ(NSISO8601DateFormatter().stringFromDate(start), "2024-05-14T09:41:00Z");
    // 978,307,200 s lie between the start of 1970, where the setting counts from, and the start of
    // 2001.
    EXPECT_DOUBLE_EQ(CFAbsoluteTimeGetCurrent(), 1'715'679'660 - 978'307'200.0) << "seconds since 2001";
    advance(4);
    EXPECT_DOUBLE_EQ(NSDate::date().timeIntervalSinceDate(start), 4.0);
    // Local time at the machine's offset, whatever the host's time zone.
    const std::tm local = sim::Machine::current().localTime(sim::Machine::current().wallClock());
    // 09:41:00 UTC plus the 4 s advanced, less 7 hours, is 02:41:04.
    EXPECT_EQ(local.tm_hour, 2);
    EXPECT_EQ(local.tm_min, 41);
    EXPECT_EQ(local.tm_sec, 4);
}

TEST_F(Runtime, SemaphoreHandsOverBetweenThreads) {
    // Starts at 0, so the waiter blocks at its first wait and goes on only when it is signalled.
    const auto semaphore = dispatch_semaphore_create(0);
    std::atomic<int> order = 0;
    std::atomic<int> waiterSaw = 0;
    auto waiter = NSThread::initWithBlock([&] {
        dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
        waiterSaw = order.load();
    });
    waiter->start();
    // Settling returns although a thread is blocked: a thread waiting on a semaphore counts as
    // having nothing to do.
    machine().settle();
    EXPECT_FALSE(waiter->isFinished());
    onMain([&] {
        // Stored before the signal, so the waiter must find 7 once it wakes. A waiter that got
        // through early would have seen 0.
        order = 7;
        dispatch_semaphore_signal(semaphore);
    });
    // Checked without settling again: the waiter has already finished when onMain() returns.
    EXPECT_TRUE(waiter->isFinished());
    EXPECT_EQ(waiterSaw, 7);
}

TEST_F(Runtime, SignalSourcesReceiveIgnoredSignalsOnTheMainThread) {
    // Keeps the sources alive after the block that creates them has ended.
    std::vector<dispatch_source_t> sources;
    onMain([&] {
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            // The default action of these signals ends the process, which would take the test run
            // with it. The source still learns of a signal that is ignored.
            std::signal(number, SIG_IGN);
            auto source =
                dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<std::uintptr_t>(number), 0,
                                       dispatch_get_main_queue());
            // The number is captured by value, because the loop variable is gone by the time a
            // signal arrives.
            dispatch_source_set_event_handler(source, [this, number] {
                EXPECT_TRUE(NSThread::isMainThread());
                note("signal " + std::to_string(number));
            });
            // A dispatch source starts out suspended and reports nothing until it is resumed.
            dispatch_resume(source);
            sources.push_back(source);
        }
    });
    // The kernel hands a process's signal to whichever thread it picks, a moment after kill() returns:
    // each one is waited for until the machine has taken it in, and only then is the machine settled.
    auto& signals = machine().part<sim::SignalLine>();
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        // Read before kill(), so a signal that arrives immediately still counts as new to the wait
        // below.
        const auto before = signals.received();
        ASSERT_EQ(kill(getpid(), number), 0);
        ASSERT_TRUE(signals.waitUntilReceived(before, 10'000)) << "signal " << number;
        machine().settle();
    }
    // Signals 15, 2 and 1 come in the order they were sent. All are noted at 0, since waiting for
    // the kernel takes real time and no virtual time.
    EXPECT_EQ(happenings(), (std::vector<std::string>{"signal 15@0", "signal 2@0", "signal 1@0"}));
    // The sources go first, on the main thread that made them, and the default actions come back
    // after that, so that later tests in the same process do not inherit ignored signals.
    onMain([&] { sources.clear(); });
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        std::signal(number, SIG_DFL);
    }
}

} // namespace
