// Quartz event taps. Create, enable and ask from any thread; the callback runs on the thread whose run
// loop holds the source of the tap's port (CFMachPortCreateRunLoopSource), while the event waits.
#pragma once

#include "Platform/CoreFoundation/CFMachPort.hpp"
#include "Platform/CoreGraphics/CGEvent.hpp"

class CGEventTapProxyData;
// The tap an event is passing, as its callback is given it.
using CGEventTapProxy = CGEventTapProxyData*;

// Called for every event of the tap's mask, and with the tap-disabled types when the system disabled
// the tap. An active tap answers the event (changed in place or not) to pass it, or none to drop it;
// what a listen-only tap answers is not used.
using CGEventTapCallBack = CGEventRef (*)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                          void* userInfo);

// A tap of the session's event stream, enabled at once: the newest head-insert tap sees events first.
// None when an active tap is asked for without the Accessibility permission, a listen-only tap without
// Input Monitoring, or either without a callback.
// Only session taps are modelled.
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask eventsOfInterest, CGEventTapCallBack callback, void* userInfo);
// Events reach the tap only while it is enabled. An invalidated port's tap is gone: enabling it does
// nothing and it reads as not enabled.
void CGEventTapEnable(const CFMachPortRef& tap, bool enable);
bool CGEventTapIsEnabled(const CFMachPortRef& tap);
