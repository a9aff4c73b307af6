// The cross-thread hand-off every tap start and every main-thread task relies on: a block posted to
// another thread's run loop, and the wait for it to have run.
#include "TemporaryHome.hpp"

#include "Platform/CoreFoundation/CFRunLoop.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Foundation/NSThread.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

void RunLoopHandOff(benchmark::State& state) {
    const bench::TemporaryHome home;
    sim::MachineSettings settings;
    settings.timeMode = sim::TimeMode::real;
    settings.userHome = home.path;
    sim::MachineScope scope(settings);
    const auto ready = dispatch_semaphore_create(0);
    const auto done = dispatch_semaphore_create(0);
    CFRunLoopRef target;
    auto thread = NSThread::initWithBlock([&] {
        target = CFRunLoopGetCurrent();
        dispatch_semaphore_signal(ready);
        // The run loop has no source of its own: a timer far away keeps it running.
        const auto keepAlive = CFRunLoopTimerCreateWithHandler(
            kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 1e6, 0, 0, 0, [](const CFRunLoopTimerRef&) {});
        CFRunLoopAddTimer(target, keepAlive, kCFRunLoopCommonModes);
        CFRunLoopRun();
        CFRunLoopTimerInvalidate(keepAlive);
    });
    thread->start();
    dispatch_semaphore_wait(ready, DISPATCH_TIME_FOREVER);
    std::atomic<long> ran = 0;
    for (auto _ : state) {
        CFRunLoopPerformBlock(target, kCFRunLoopCommonModes, [&] {
            ++ran;
            dispatch_semaphore_signal(done);
        });
        dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    }
    CFRunLoopStop(target);
    state.counters["blocks"] = static_cast<double>(ran.load());
}
BENCHMARK(RunLoopHandOff)->UseRealTime();

} // namespace
