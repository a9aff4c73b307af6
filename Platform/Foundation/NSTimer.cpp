#include "Platform/Foundation/NSTimer.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <cmath>

// Modes pass to the machine's run loops unchanged.
static_assert(NSDefaultRunLoopMode == sim::defaultMode);
static_assert(NSRunLoopCommonModes == sim::commonModes);
static_assert(NSEventTrackingRunLoopMode == sim::eventTrackingMode);

class NSTimer::Implementation {
public:
    std::shared_ptr<sim::RunLoopTimer> timer;
    NSTimeInterval interval = 0;
};

NSTimer::NSTimer(std::unique_ptr<Implementation> implementation)
    : implementation_(std::move(implementation)) {}

NSTimer::~NSTimer() = default;

NSTimerRef NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats,
                                                   std::function<void(NSTimer&)> block) {
    auto& machine = sim::Machine::current();
    auto& scheduler = machine.scheduler();
    // As Foundation does, an interval of zero or below becomes a tenth of a millisecond.
    const NSTimeInterval seconds = interval > 0 ? interval : 0.0001;
    const auto nanoseconds = static_cast<std::int64_t>(std::llround(seconds * 1e9));
    auto implementation = std::make_unique<Implementation>();
    implementation->interval = seconds;
    auto timer = std::make_shared<NSTimer>(std::move(implementation));
    // The run loop keeps the timer (and through it the closure) until it is invalidated; a timer that
    // fires once is invalidated by its firing.
    const sim::Deadline first{sim::ClockKind::uptime, scheduler.uptimeNow() + nanoseconds};
    timer->implementation().timer = std::make_shared<sim::RunLoopTimer>(
        scheduler, first, repeats ? nanoseconds : 0, [timer, block = std::move(block)] { block(*timer); });
    machine.currentRunLoop()->addTimer(timer->implementation().timer, sim::defaultMode);
    return timer;
}

void NSTimer::invalidate() {
    implementation_->timer->invalidate();
}

bool NSTimer::isValid() const {
    return implementation_->timer->isValid();
}

NSTimeInterval NSTimer::timeInterval() const {
    return implementation_->interval;
}

NSRunLoop NSRunLoop::mainRunLoop() {
    return NSRunLoop(true);
}

NSRunLoop NSRunLoop::currentRunLoop() {
    return NSRunLoop(sim::Machine::current().isMainThread());
}

void NSRunLoop::addTimer(const NSTimerRef& timer, NSRunLoopMode mode) {
    auto& machine = sim::Machine::current();
    const auto runLoop = main_ ? machine.mainRunLoop() : machine.currentRunLoop();
    runLoop->addTimer(timer->implementation().timer, mode);
}
