// Mach ports as the event taps use them. Any thread.
#pragma once

#include "Platform/CoreFoundation/CFBase.hpp"
#include "Platform/CoreFoundation/CFRunLoop.hpp"

#include <memory>

class CFMachPort;
using CFMachPortRef = std::shared_ptr<CFMachPort>;

// False for an invalidated port and for none.
bool CFMachPortIsValid(const CFMachPortRef& port);
// Makes the port invalid for good and takes its run-loop source off its run loop.
void CFMachPortInvalidate(const CFMachPortRef& port);
// The source that delivers the port's messages on the run loop it is added to.
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, const CFMachPortRef& port,
                                                 CFIndex order);
