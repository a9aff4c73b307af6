/*
 * Reads the fields of HID values and elements through their handles. The getters can be chained
 * without a check between them: a null value gives a null element, whose usage page and usage read
 * as 0.
 */
#include "Platform/IOKit/IOHIDValue.hpp"

#include "Platform/IOKit/IOHIDManagerBridge.hpp"

IOHIDElementRef IOHIDValueGetElement(const IOHIDValueRef& value) {
    return value ? value->element : nullptr;
}

std::uint64_t IOHIDValueGetTimeStamp(const IOHIDValueRef& value) {
    return value ? value->timestamp : 0;
}

CFIndex IOHIDValueGetIntegerValue(const IOHIDValueRef& value) {
    return value ? value->integerValue : 0;
}

std::uint32_t IOHIDElementGetUsagePage(const IOHIDElementRef& element) {
    return element ? element->usagePage : 0;
}

std::uint32_t IOHIDElementGetUsage(const IOHIDElementRef& element) {
    return element ? element->usage : 0;
}
