// Values of HID elements, as a HID manager's input value callback receives them. A value belongs to
// the thread of that callback for the length of the call; a handle the program keeps stays as it was.
#pragma once

#include "Platform/CoreFoundation/CFBase.hpp"
#include "Platform/IOKit/IOHIDElement.hpp"

#include <cstdint>
#include <memory>

class IOHIDValue;
using IOHIDValueRef = std::shared_ptr<IOHIDValue>;

// The element the value is of; none for no value.
IOHIDElementRef IOHIDValueGetElement(const IOHIDValueRef& value);
// When the device sent the report the value came with, in mach absolute time: every value of one
// report carries the same time stamp. 0 for no value.
std::uint64_t IOHIDValueGetTimeStamp(const IOHIDValueRef& value);
// The value as a signed integer (relative counts for X and Y, 0 or 1 for a button); 0 for no value.
CFIndex IOHIDValueGetIntegerValue(const IOHIDValueRef& value);
