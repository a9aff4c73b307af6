// Elements of a HID device's reports: what a value belongs to, by its usage. Any thread; an element
// never changes.
#pragma once

#include <cstdint>
#include <memory>

class IOHIDElement;
// A shared handle; an element lives as long as a handle to it does.
using IOHIDElementRef = std::shared_ptr<IOHIDElement>;

// The usage page of the element (1 Generic Desktop, 9 Button); 0 for none.
std::uint32_t IOHIDElementGetUsagePage(const IOHIDElementRef& element);
// The usage within its page (0x30 X, 0x31 Y, 0x38 Wheel; a button's number); 0 for none.
std::uint32_t IOHIDElementGetUsage(const IOHIDElementRef& element);
