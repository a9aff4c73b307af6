// The HID manager: the input reports of the HID devices that match it, as one value per element.
// Create, match, open, close and schedule on any thread; the input value callback runs on the thread
// of the run loop the manager is scheduled on, once per value.
#pragma once

#include "Platform/CoreFoundation/CFBase.hpp"
#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/CoreFoundation/CFRunLoop.hpp"
#include "Platform/IOKit/IOHIDValue.hpp"
#include "Platform/IOKit/IOKitLib.hpp"

#include <cstdint>
#include <memory>
#include <optional>

using IOOptionBits = std::uint32_t;
using IOReturn = kern_return_t;

inline constexpr IOOptionBits kIOHIDOptionsTypeNone = 0;
// The caller is not allowed to do this (IOHIDManagerOpen without Input Monitoring).
inline constexpr IOReturn kIOReturnNotPermitted = static_cast<IOReturn>(0xe00002e2);

// Keys of a device matching dictionary: the usage page and usage a device must have.
inline const CFStringRef kIOHIDDeviceUsagePageKey = "DeviceUsagePage";
inline const CFStringRef kIOHIDDeviceUsageKey = "DeviceUsage";

class IOHIDManager;
// The manager is closed and released with the last handle.
using IOHIDManagerRef = std::shared_ptr<IOHIDManager>;

// `sender` is the manager; `value` is valid for the call (a handle kept afterwards keeps its value).
using IOHIDValueCallback = void (*)(void* context, IOReturn result, void* sender, IOHIDValueRef value);

// A manager that matches every device, closed and on no run loop. Only kIOHIDOptionsTypeNone.
IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef allocator, IOOptionBits options);
// The devices the manager hears: those with the usage page and usage of the dictionary; none: every
// device. Only dictionaries of those two integer keys are modelled.
void IOHIDManagerSetDeviceMatching(const IOHIDManagerRef& manager,
                                   const std::optional<CFDictionary>& matching);
// `callback` is called with `context` for every value of every input report of a matching device,
// from the manager's opening on; none stops the calls.
void IOHIDManagerRegisterInputValueCallback(const IOHIDManagerRef& manager, IOHIDValueCallback callback,
                                            void* context);
// kIOReturnSuccess, or kIOReturnNotPermitted while the process lacks Input Monitoring (listen-event
// access); kIOReturnBadArgument for no manager.
IOReturn IOHIDManagerOpen(const IOHIDManagerRef& manager, IOOptionBits options);
// No value is handed over after this returns, not even the rest of a report being handed over.
IOReturn IOHIDManagerClose(const IOHIDManagerRef& manager, IOOptionBits options);
// The values are handed over on `runLoop` in `mode`; while scheduled, the manager keeps that run loop
// running (CFRunLoopRun does not return for want of work).
void IOHIDManagerScheduleWithRunLoop(const IOHIDManagerRef& manager, const CFRunLoopRef& runLoop,
                                     CFRunLoopMode mode);
void IOHIDManagerUnscheduleFromRunLoop(const IOHIDManagerRef& manager, const CFRunLoopRef& runLoop,
                                       CFRunLoopMode mode);
