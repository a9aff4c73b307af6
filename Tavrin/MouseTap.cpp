#include "Tavrin/MouseTap.hpp"

#include "Platform/Darwin/MachTime.hpp"
#include "Platform/Foundation/NSThread.hpp"
#include "Tavrin/AppDelegate.hpp"

#include <mutex>

EventTapThread::EventTapThread(Handler eventHandler) : handler(std::move(eventHandler)) {}

std::shared_ptr<EventTapThread> EventTapThread::start(const std::string& name, CGEventMask mask,
                                                      CGEventTapOptions options, Handler handler) {
    auto thread = std::make_shared<EventTapThread>(std::move(handler));
    auto tapPort =
        CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, options, mask, tapCallback, thread.get());
    if (!tapPort) {
        return nullptr;
    }
    thread->port = std::move(tapPort);
    const dispatch_semaphore_t started = dispatch_semaphore_create(0);
    // The running thread holds the object until its run loop returns.
    const auto body = NSThread::initWithBlock([thread, started] { runTapLoop(thread, started); });
    body->setName(name);
    body->setQualityOfService(NSQualityOfServiceUserInteractive);
    body->start();
    dispatch_semaphore_wait(started, DISPATCH_TIME_FOREVER);
    CGEventTapEnable(thread->port, true);
    return thread;
}

void EventTapThread::runTapLoop(const std::shared_ptr<EventTapThread>& thread,
                                const dispatch_semaphore_t& started) {
    const CFRunLoopRef current = CFRunLoopGetCurrent();
    {
        // The run loop keeps the source; ours is released at the end of this block.
        const CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, thread->port, 0);
        CFRunLoopAddSource(current, source, kCFRunLoopCommonModes);
    }
    thread->runLoop = current;
    dispatch_semaphore_signal(started);
    CFRunLoopRun();
}

CGEventRef EventTapThread::tapCallback(CGEventTapProxy /*proxy*/, CGEventType type, CGEventRef event,
                                       void* userInfo) {
    if (userInfo == nullptr) {
        return event;
    }
    const std::shared_ptr<EventTapThread> self = static_cast<EventTapThread*>(userInfo)->shared_from_this();
    if (type >= kCGEventTapDisabledByTimeout) {
        // The system disabled the tap (a callback took too long, or the user's input asked for it):
        // enable it again at once, unless the tap has been stopped.
        if (CFMachPortIsValid(self->port)) {
            CGEventTapEnable(self->port, true);
        }
        return event;
    }
    if (self->handler(type, event)) {
        return event;
    }
    return nullptr;
}

void EventTapThread::stop() {
    if (!CFMachPortIsValid(port)) {
        return;
    }
    CGEventTapEnable(port, false);
    CFMachPortInvalidate(port);
    if (runLoop) {
        CFRunLoopStop(runLoop);
    }
}

bool EventTapThread::isLive() const {
    return CFMachPortIsValid(port) && CGEventTapIsEnabled(port);
}

MouseTap::~MouseTap() {
    if (tap) {
        tap->stop();
    }
}

bool MouseTap::updateTap() {
    bool scroll = false;
    {
        const std::lock_guard guard(lock);
        scroll = switches.scroll;
    }
    bool buttons = false;
    {
        const std::lock_guard guard(lock);
        buttons = switches.buttons;
    }
    CGEventMask mask = 0;
    if (scroll) {
        mask |= CGEventMaskBit(kCGEventScrollWheel);
    }
    if (buttons) {
        mask |= CGEventMaskBit(kCGEventOtherMouseDown) | CGEventMaskBit(kCGEventOtherMouseUp);
    }

    if (tap && mask == tapMask && tap->isLive()) {
        return true;
    }
    // A tap with another mask, or one that is no longer live, is replaced.
    if (tap) {
        tap->stop();
        tap.reset();
        tapMask = 0;
    }
    if (mask == 0) {
        return true;
    }
    tap = EventTapThread::start(
        "Tavrin wheel and buttons", mask, kCGEventTapOptionDefault,
        [this](CGEventType type, const CGEventRef& event) { return handleEvent(type, event); });
    const bool on = tap != nullptr;
    tapMask = on ? mask : 0;
    if (!loggedOn || *loggedOn != on) {
        loggedOn = on;
        os_log_info(log(), "%{public}s", on ? "event tap on" : "event tap refused (no Accessibility access)");
    }
    return on;
}

bool MouseTap::handleEvent(CGEventType type, const CGEventRef& event) {
    // Each tap thread copies into a record of its own that it keeps from event to event, so that the
    // copy reuses its text's storage instead of allocating. (A replaced tap's thread may still be in
    // its last callback while the new one starts, so the record cannot be shared.)
    thread_local Switches copy;
    {
        const std::lock_guard guard(lock);
        copy = switches;
    }
    if (type == kCGEventOtherMouseDown || type == kCGEventOtherMouseUp) {
        return !(copy.buttons && handleButton(type, event, copy));
    }
    if (type == kCGEventScrollWheel) {
        std::uint64_t start = 0;
        if (measuresLatency) {
            start = clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
        }
        if (copy.scroll) {
            convertWheel(event, copy.naturalScrolling);
        }
        if (measuresLatency) {
            recordWheelLatency(event, start);
        }
        return true;
    }
    return true;
}

bool MouseTap::handleButton(CGEventType /*type*/, const CGEventRef& /*event*/, const Switches& /*copy*/) {
    // No button conversion yet: every button event passes.
    return false;
}

void MouseTap::recordWheelLatency(const CGEventRef& /*event*/, std::uint64_t /*start*/) {
    // Wheel latency is not measured yet.
}

namespace {

// One axis of a wheel event: the fixed-point delta gives the direction, or the line delta where the
// fixed-point delta is 0 (or not a number, which tells nothing).
void convertAxis(const CGEventRef& event, std::int64_t sign, CGEventField fixedField, CGEventField lineField,
                 CGEventField pointField) {
    const double fixed = CGEventGetDoubleValueField(event, fixedField);
    std::int64_t direction = 0;
    if (fixed > 0) {
        direction = 1;
    } else if (fixed < 0) {
        direction = -1;
    } else {
        const std::int64_t lines = CGEventGetIntegerValueField(event, lineField);
        direction = lines > 0 ? 1 : (lines < 0 ? -1 : 0);
    }
    if (direction == 0) {
        return;
    }
    const std::int64_t d = sign * direction;
    CGEventSetIntegerValueField(event, lineField, 3 * d);
    CGEventSetDoubleValueField(event, fixedField, 3.0 * static_cast<double>(d));
    CGEventSetIntegerValueField(event, pointField, 30 * d);
}

} // namespace

void convertWheel(const CGEventRef& event, bool naturalScrolling) {
    if (CGEventGetIntegerValueField(event, kCGScrollWheelEventIsContinuous) != 0 ||
        CGEventGetIntegerValueField(event, kCGScrollWheelEventScrollPhase) != 0 ||
        CGEventGetIntegerValueField(event, kCGScrollWheelEventMomentumPhase) != 0) {
        return;
    }
    const std::int64_t sign = naturalScrolling ? -1 : 1;
    convertAxis(event, sign, kCGScrollWheelEventFixedPtDeltaAxis1, kCGScrollWheelEventDeltaAxis1,
                kCGScrollWheelEventPointDeltaAxis1);
    convertAxis(event, sign, kCGScrollWheelEventFixedPtDeltaAxis2, kCGScrollWheelEventDeltaAxis2,
                kCGScrollWheelEventPointDeltaAxis2);
}
