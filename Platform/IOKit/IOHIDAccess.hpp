// The Input Monitoring permission (listen-event access of IOKit HID), and asking for it. Main thread.
#pragma once

#include <cstdint>

enum IOHIDRequestType : std::uint32_t {
    kIOHIDRequestTypePostEvent = 0,
    kIOHIDRequestTypeListenEvent = 1,
};

enum IOHIDAccessType : std::uint32_t {
    kIOHIDAccessTypeGranted = 0,
    kIOHIDAccessTypeDenied = 1,
    kIOHIDAccessTypeUnknown = 2,
};

IOHIDAccessType IOHIDCheckAccess(IOHIDRequestType requestType);
// Shows the system's request when the user was never asked; true when access is granted.
bool IOHIDRequestAccess(IOHIDRequestType requestType);
