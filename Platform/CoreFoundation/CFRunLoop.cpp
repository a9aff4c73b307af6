/*
 * Puts the CoreFoundation run-loop calls on top of the simulated machine's run loops. A
 * CFRunLoopRef, source or timer is a handle whose member points at the simulated object, and the
 * calls unwrap it and forward. Calls that name no run loop look up the calling thread's one
 * through the current machine. Seconds become whole nanoseconds on the way in, and modes pass
 * through as they are. Run results come back as plain casts, which hold because the numbers are
 * checked at compile time.
 */
#include "Platform/CoreFoundation/CFRunLoop.hpp"

#include "Platform/CoreFoundation/CFBridge.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <cmath>

// Modes and results pass between the program and the machine's run loops unchanged.
static_assert(kCFRunLoopDefaultMode == sim::defaultMode);
static_assert(kCFRunLoopCommonModes == sim::commonModes);
// CFRunLoopRunInMode casts the machine's result straight to CFRunLoopRunResult, so these numbers
// must agree or callers would take one outcome for another.
static_assert(kCFRunLoopRunFinished == static_cast<int>(sim::RunResult::finished));
static_assert(kCFRunLoopRunStopped == static_cast<int>(sim::RunResult::stopped));
static_assert(kCFRunLoopRunTimedOut == static_cast<int>(sim::RunResult::timedOut));
static_assert(kCFRunLoopRunHandledSource == static_cast<int>(sim::RunResult::handledSource));

namespace {

// Seconds between 1970 and 2001, the epoch of CFAbsoluteTime.
constexpr double absoluteTimeEpoch = 978307200.0;

// Rounds to the nearest nanosecond instead of cutting off, so 0.25 s gives 250000000 even if the
// product lands just below it.
std::int64_t nanosecondsOf(double seconds) {
    return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

} // namespace

// Both getters below obtain their handle here. The lambda tells the simulated run loop how to make
// a handle that shares ownership of it.
CFRunLoopRef wrapRunLoop(const std::shared_ptr<sim::RunLoop>& runLoop) {
    return runLoop->handle<CFRunLoop>([&] { return std::make_shared<CFRunLoop>(runLoop); });
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    // A wall clock of 978307260 s since 1970 reads as 60 s since 2001.
    return sim::Machine::current().wallClock() - absoluteTimeEpoch;
}

CFRunLoopRef CFRunLoopGetCurrent() {
    return wrapRunLoop(sim::Machine::current().currentRunLoop());
}

CFRunLoopRef CFRunLoopGetMain() {
    return wrapRunLoop(sim::Machine::current().mainRunLoop());
}

// The run loop and the source are both dereferenced unchecked, so neither handle may be null; the
// same holds for removing a source and adding a timer.
void CFRunLoopAddSource(const CFRunLoopRef& runLoop, const CFRunLoopSourceRef& source, CFRunLoopMode mode) {
    runLoop->runLoop->addSource(source->source, mode);
}

void CFRunLoopRemoveSource(const CFRunLoopRef& runLoop, const CFRunLoopSourceRef& source,
                           CFRunLoopMode mode) {
    runLoop->runLoop->removeSource(source->source, mode);
}

void CFRunLoopAddTimer(const CFRunLoopRef& runLoop, const CFRunLoopTimerRef& timer, CFRunLoopMode mode) {
    runLoop->runLoop->addTimer(timer->timer, mode);
}

void CFRunLoopRun() {
    const auto runLoop = sim::Machine::current().currentRunLoop();
    // Returns when stopped or when the default mode has nothing left; a timeout never ends it.
    runLoop->run(sim::defaultMode);
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      bool returnAfterSourceHandled) {
    const auto runLoop = sim::Machine::current().currentRunLoop();
    // A negative limit counts as zero, so the run loop is never handed a negative timeout.
    const auto result = runLoop->run(mode, nanosecondsOf(std::max(seconds, 0.0)), returnAfterSourceHandled);
    return static_cast<CFRunLoopRunResult>(result);
}

void CFRunLoopStop(const CFRunLoopRef& runLoop) {
    runLoop->runLoop->stop();
}

void CFRunLoopWakeUp(const CFRunLoopRef& runLoop) {
    runLoop->runLoop->wakeUp();
}

void CFRunLoopPerformBlock(const CFRunLoopRef& runLoop, CFRunLoopMode mode, std::function<void()> block) {
    runLoop->runLoop->perform(std::move(block), mode);
}

bool CFRunLoopSourceIsValid(const CFRunLoopSourceRef& source) {
    // A null handle reads as not valid, whereas invalidating needs a real one.
    return source && source->source->isValid();
}

void CFRunLoopSourceInvalidate(const CFRunLoopSourceRef& source) {
    source->source->invalidate();
}

CFRunLoopTimerRef CFRunLoopTimerCreateWithHandler(CFAllocatorRef /*allocator*/, CFAbsoluteTime fireDate,
                                                  CFTimeInterval interval, std::uint32_t /*flags*/,
                                                  CFIndex /*order*/,
                                                  std::function<void(const CFRunLoopTimerRef&)> handler) {
    auto& scheduler = sim::Machine::current().scheduler();
    // Run-loop timers count uptime, as mach_absolute_time does.
    const double delay = std::max(fireDate - CFAbsoluteTimeGetCurrent(), 0.0);
    // The wall-clock date is turned into an uptime deadline once, here. With the date 0.5 s ahead
    // and uptime at 20 s, the deadline is 20.5 s; a date already past gives a delay of 0, due now.
    const sim::Deadline first{sim::ClockKind::uptime, scheduler.uptimeNow() + nanosecondsOf(delay)};
    // The handle is made empty first because the callback below captures it to pass it to the
    // handler; the simulated timer is filled in afterwards. An interval of zero or less is passed
    // on as 0.
    auto timer = std::make_shared<CFRunLoopTimer>();
    // As in CoreFoundation the timer keeps itself alive until it is invalidated or, firing once, has fired.
    timer->timer =
        std::make_shared<sim::RunLoopTimer>(scheduler, first, interval > 0 ? nanosecondsOf(interval) : 0,
                                            [timer, handler = std::move(handler)] { handler(timer); });
    return timer;
}

void CFRunLoopTimerInvalidate(const CFRunLoopTimerRef& timer) {
    timer->timer->invalidate();
}

bool CFRunLoopTimerIsValid(const CFRunLoopTimerRef& timer) {
    return timer && timer->timer->isValid();
}
