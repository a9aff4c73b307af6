// Run loops, their sources and timers. A run loop is run only by its own thread; adding, stopping,
// waking and performing blocks may be done from any thread.
#pragma once

#include "Platform/CoreFoundation/CFBase.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class CFRunLoop;
class CFRunLoopSource;
class CFRunLoopTimer;
using CFRunLoopRef = std::shared_ptr<CFRunLoop>;
using CFRunLoopSourceRef = std::shared_ptr<CFRunLoopSource>;
using CFRunLoopTimerRef = std::shared_ptr<CFRunLoopTimer>;

using CFRunLoopMode = std::string_view;
inline constexpr CFRunLoopMode kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";
inline constexpr CFRunLoopMode kCFRunLoopCommonModes = "kCFRunLoopCommonModes";

enum CFRunLoopRunResult : std::int32_t {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

CFRunLoopRef CFRunLoopGetCurrent();
CFRunLoopRef CFRunLoopGetMain();

void CFRunLoopAddSource(const CFRunLoopRef& runLoop, const CFRunLoopSourceRef& source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(const CFRunLoopRef& runLoop, const CFRunLoopSourceRef& source, CFRunLoopMode mode);
void CFRunLoopAddTimer(const CFRunLoopRef& runLoop, const CFRunLoopTimerRef& timer, CFRunLoopMode mode);

// Runs the current thread's run loop in the default mode until CFRunLoopStop (from any thread) or
// until no source or timer is left in that mode.
void CFRunLoopRun();
// Runs it in `mode` for at most `seconds` of uptime.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      bool returnAfterSourceHandled);
void CFRunLoopStop(const CFRunLoopRef& runLoop);
void CFRunLoopWakeUp(const CFRunLoopRef& runLoop);
// Runs `block` on the run loop's thread, in `mode`, after the blocks performed before it.
void CFRunLoopPerformBlock(const CFRunLoopRef& runLoop, CFRunLoopMode mode, std::function<void()> block);

bool CFRunLoopSourceIsValid(const CFRunLoopSourceRef& source);
void CFRunLoopSourceInvalidate(const CFRunLoopSourceRef& source);

// A timer that first fires at `fireDate` (wall-clock time) and then every `interval` seconds when that
// is above zero.
CFRunLoopTimerRef CFRunLoopTimerCreateWithHandler(CFAllocatorRef allocator, CFAbsoluteTime fireDate,
                                                  CFTimeInterval interval, std::uint32_t flags, CFIndex order,
                                                  std::function<void(const CFRunLoopTimerRef&)> handler);
void CFRunLoopTimerInvalidate(const CFRunLoopTimerRef& timer);
bool CFRunLoopTimerIsValid(const CFRunLoopTimerRef& timer);
