/*
 * Forwards port calls to the simulated port that the handle holds.
 */
#include "Platform/CoreFoundation/CFMachPort.hpp"

#include "Platform/CoreFoundation/CFBridge.hpp"

bool CFMachPortIsValid(const CFMachPortRef& port) {
    return port && port->port->isValid();
}

void CFMachPortInvalidate(const CFMachPortRef& port) {
    if (port) {
        port->port->invalidate();
    }
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef /*allocator*/, const CFMachPortRef& port,
                                                 CFIndex order) {
    // Each call makes a new wrapper around whatever source the port returns for this order.
    return std::make_shared<CFRunLoopSource>(port->port->source(order));
}
