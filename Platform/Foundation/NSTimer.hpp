// Timers on run loops. Schedule on the thread whose run loop should fire the timer; `invalidate` on
// that thread too.
#pragma once

#include "Platform/Foundation/NSDate.hpp"

#include <functional>
#include <memory>
#include <string_view>

using NSRunLoopMode = std::string_view;
inline constexpr NSRunLoopMode NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";
inline constexpr NSRunLoopMode NSRunLoopCommonModes = "kCFRunLoopCommonModes";
inline constexpr NSRunLoopMode NSEventTrackingRunLoopMode = "NSEventTrackingRunLoopMode";

class NSTimer;
using NSTimerRef = std::shared_ptr<NSTimer>;

class NSTimer {
public:
    class Implementation;

    // A timer on the current run loop, in the default mode, that calls `selector` on `target` after
    // `interval` seconds, and again every `interval` seconds when it repeats. The target must stay
    // alive until the timer is invalidated.
    template <typename Target>
    static NSTimerRef scheduledTimerWithTimeInterval(NSTimeInterval interval, Target* target,
                                                     void (Target::*selector)(), std::nullptr_t /*userInfo*/,
                                                     bool repeats) {
        return scheduledTimerWithTimeInterval(interval, repeats,
                                              [target, selector](NSTimer&) { (target->*selector)(); });
    }
    static NSTimerRef scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats,
                                                     std::function<void(NSTimer&)> block);

    explicit NSTimer(std::unique_ptr<Implementation> implementation);
    ~NSTimer();
    NSTimer(const NSTimer&) = delete;
    NSTimer& operator=(const NSTimer&) = delete;

    void invalidate();
    bool isValid() const;
    NSTimeInterval timeInterval() const;

    Implementation& implementation() { return *implementation_; }

private:
    std::unique_ptr<Implementation> implementation_;
};

class NSRunLoop {
public:
    static NSRunLoop mainRunLoop();
    static NSRunLoop currentRunLoop();

    // Adds the timer in another mode as well (NSRunLoopCommonModes: every common mode).
    void addTimer(const NSTimerRef& timer, NSRunLoopMode mode);

private:
    explicit NSRunLoop(bool main) : main_(main) {}
    bool main_;
};
