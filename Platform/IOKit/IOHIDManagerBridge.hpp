// For the bodies of Platform/IOKit only: what HID values and elements hold. The program never includes
// this file.
#pragma once

#include "Platform/IOKit/IOHIDElement.hpp"
#include "Platform/IOKit/IOHIDValue.hpp"

#include <cstdint>

class IOHIDElement {
public:
    IOHIDElement(std::uint32_t page, std::uint32_t usageInPage) : usagePage(page), usage(usageInPage) {}

    const std::uint32_t usagePage;
    const std::uint32_t usage;
};

class IOHIDValue {
public:
    IOHIDElementRef element;
    CFIndex integerValue = 0;
    std::uint64_t timestamp = 0; // mach absolute time
};
